#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "result/result.h"

namespace varnelo::app {

// The whole file, or nothing when it cannot be read. Files larger than any
// settings file we write are refused rather than read into memory.
std::optional<std::string> readSettingsFile(const std::string& path);

// Replaces the file atomically (a temporary file in the same folder, then a
// rename), so a crash mid-write never leaves a truncated file. Mode 0644.
// Fails with the system's error.
Result<void, std::error_code> replaceSettingsFile(const std::string& path, const std::string& content);

}  // namespace varnelo::app
