#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::platform {

// Length of the volume name that `path` starts with, 0 when it has none:
// a drive ("C:"), a network share ("\\server\share", both names non-empty) or
// a device path ("\\.\name", "\\?\name", "\??\name"; for a device named "UNC"
// the server and share that follow belong to it too). Either separator counts,
// except in "\??\", which Windows knows only with backslashes.
std::size_t windowsVolumeNameLength(std::string_view path);

// Lexical cleaning of a Windows path; the file system is not consulted.
// The volume name is kept, with "/" turned into "\". In the rest, "/" and "\"
// both separate and a run of them counts as one; "." elements go; ".." takes
// the element before it with it, is dropped at a root and kept at the start of
// a relative path; a trailing separator goes unless the result is a root; the
// result is written with "\" only. An empty result is "." ("C:" becomes "C:.").
// A path without a volume name never gains one: a first element with a colon
// left by removed elements gets ".\" in front, a result beginning with "\??"
// gets "\." in front.
std::string cleanWindowsPath(std::string_view path);

}  // namespace varnelo::platform
