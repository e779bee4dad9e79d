/*
 * Binds this build's path cleaning to the POSIX rules by plain forwarding.
 */
#include "platform/path_cleaning.h"
#include "platform/path_posix.h"

namespace varnelo::platform {

std::string cleanPath(std::string_view path) { return cleanPosixPath(path); }

}  // namespace varnelo::platform
