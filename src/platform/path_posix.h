#pragma once

#include <string>
#include <string_view>

namespace varnelo::platform {

// Lexical cleaning of a POSIX path; the file system is not consulted. Runs of
// "/" become one, "." elements go, ".." takes the element before it with it
// (and is dropped at the root, kept at the start of a relative path), a
// trailing "/" goes, and the empty result is ".".
std::string cleanPosixPath(std::string_view path);

}  // namespace varnelo::platform
