// Times ReplaceAll on long texts of the kind a client can send (a path of
// slashes or dots), against the plain rescan-from-the-start loop whose
// results it must match. The plain loop is run on the short sizes only; its
// time grows with the square of the length.
#include <chrono>
#include <cstdio>
#include <string>

#include "net/text_helpers.h"

namespace {

std::string RescanReplaceAll(std::string text, const std::string& find, const std::string& replacement) {
  for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find)) {
    text.replace(at, find.size(), replacement);
  }
  return text;
}

template <typename Run>
double Seconds(Run run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    char fill;
    const char* find;
    const char* replacement;
  };
  const Shape kShapes[] = {{"dots, remove \"..\"", '.', "..", ""}, {"slashes to backslashes", '/', "/", "\\"}};
  int failures = 0;
  for (const Shape& shape : kShapes) {
    for (std::size_t length : {1000u, 10000u, 100000u, 1000000u, 10000000u}) {
      std::string text = std::string(length, shape.fill);
      text.front() = 'a';
      text.back() = 'b';
      std::string result;
      double fast = Seconds([&] { result = tarnwick::ReplaceAll(text, shape.find, shape.replacement); });
      std::printf("%-24s %9zu bytes: ReplaceAll %9.4f s", shape.name, length, fast);
      if (length <= 100000) {
        std::string expected;
        double slow = Seconds([&] { expected = RescanReplaceAll(text, shape.find, shape.replacement); });
        std::printf("   rescan loop %9.4f s%s", slow, expected == result ? "" : "   RESULTS DIFFER");
        if (expected != result) ++failures;
      }
      std::printf("\n");
    }
  }
  return failures == 0 ? 0 : 1;
}
