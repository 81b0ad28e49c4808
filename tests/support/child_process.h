// Running part of a test in a child process of its own, for what only a
// process of its own may do (a network namespace, a lower descriptor limit,
// capabilities given up) without touching the test program.
#pragma once

#include <functional>
#include <string>

namespace tarnwick::testing {

// Runs `body` in a forked child and hands back the text it returns (the
// child ends with _exit, so nothing of the parent's runs twice). When the
// child cannot be started, the text says why ("pipe: ...", "fork: ...").
std::string RunInChild(const std::function<std::string()>& body);

}  // namespace tarnwick::testing
