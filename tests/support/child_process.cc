/*
 * Forks a child that runs the given function and sends its text back through a pipe, which the
 * parent reads to the end before it collects the child.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::testing {

std::string RunInChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string answer = body();
    ssize_t ignored = write(pipeEnds[1], answer.data(), answer.size());
    (void)ignored;
    _exit(0);
  }
  // While the parent held this end open, its read loop would never see the end of the pipe.
  close(pipeEnds[1]);
  std::string answer;
  if (child < 0) {
    answer = std::string("fork: ") + std::strerror(errno);
  } else {
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(pipeEnds[0]);
  return answer;
}

}  // namespace tarnwick::testing
