#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "result/result.h"

namespace varnelo::platform {

// Replaces the file at `path` with `content`, or creates it, atomically: a
// temporary file in the same folder is written, flushed to disk and renamed
// over `path`, so a reader sees the old file or the new one and a crash never
// leaves a truncated file. Mode 0644. Fails with the system's error; the
// temporary file is gone either way.
Result<void, std::error_code> replaceFile(const std::string& path, std::string_view content);

}  // namespace varnelo::platform
