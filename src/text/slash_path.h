#pragma once

#include <string>
#include <string_view>

namespace varnelo::text {

// Lexical cleaning of a path whose elements "/" separates, as POSIX paths and
// URL paths are; nothing on disk is consulted. Runs of "/" become one, "."
// elements go, ".." takes the element before it with it (and is dropped at
// the root, kept at the start of a relative path), a trailing "/" goes, and
// the empty result is ".".
std::string cleanSlashPath(std::string_view path);

}  // namespace varnelo::text
