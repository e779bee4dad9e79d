#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_cleaning.h"

namespace varnelo::records_command {

using platform::PathStyle;

// Whether `path` is the folder `folder` or inside it, by whole path elements:
// "/a/b" holds "/a/b/c" but not "/a/bc". A trailing separator of `folder` is
// no element. With the Windows rules either separator counts and names
// compare without regard to case as the file system compares them
// (platform::sameWindowsName).
bool isWithinFolder(std::string_view path, std::string_view folder, PathStyle style);

// `path` with the folder `from` at its start replaced by `to`, the rest kept
// as written; nothing when `path` is not within `from`.
std::optional<std::string> relocatedPath(std::string_view path, std::string_view from, std::string_view to,
                                         PathStyle style);

// The folder `path` is in, and its last element (the file's name).
std::string_view folderOf(std::string_view path, PathStyle style);
std::string_view nameOf(std::string_view path, PathStyle style);

}  // namespace varnelo::records_command
