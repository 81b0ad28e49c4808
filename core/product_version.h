// The version the server gives itself: in its banner line, in what
// --version prints and at the foot of the pages it answers with.
#pragma once

#include <string_view>

namespace tarnwick {

constexpr std::string_view kProductVersion = "v1.1 RC1";

}  // namespace tarnwick
