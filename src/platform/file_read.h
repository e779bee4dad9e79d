#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace varnelo::platform {

// The whole content of the regular file at `path`; nothing when it cannot be
// read, holds more than `maxBytes`, or is not a regular file (a folder, a
// FIFO or a device, which is never waited on).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace varnelo::platform
