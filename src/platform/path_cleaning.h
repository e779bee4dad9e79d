#pragma once

#include <string>
#include <string_view>

namespace varnelo::platform {

// Cleans a path the way this system's paths are cleaned: the POSIX rules on
// Linux, the Windows rules on Windows. Which one is decided by the build.
std::string cleanPath(std::string_view path);

// Whose rules this system's paths follow, for rules written once for both
// and tested on either (which folder a stored path is in, for one).
enum class PathStyle {
    Posix,    // "/" separates; names are exact
    Windows,  // "/" and "\" separate; letters compare without regard to case
};
PathStyle hostPathStyle();

}  // namespace varnelo::platform
