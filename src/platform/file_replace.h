#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace varnelo::platform {

// Replaces the file at `path` with `content`, or creates it, atomically: a
// temporary file in the same folder is written, flushed to disk and renamed
// over `path`, so a reader sees the old file or the new one and a crash never
// leaves a truncated file. Mode 0644. Returns the system's error, if any; the
// temporary file is gone either way.
std::error_code replaceFile(const std::string& path, std::string_view content);

}  // namespace varnelo::platform
