#pragma once

#include <string>
#include <string_view>

namespace varnelo::platform {

// Cleans a path the way this system's paths are cleaned: the POSIX rules on
// Linux, the Windows rules on Windows. Which one is decided by the build.
std::string cleanPath(std::string_view path);

}  // namespace varnelo::platform
