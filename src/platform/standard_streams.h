#pragma once

#include <string_view>

namespace varnelo::platform {

// Writes all of `text` to the process's standard output or error, in one
// system write where the stream takes it whole, so that lines of concurrent
// writers never interleave. False when the stream is missing or refuses it.
bool writeStandardOutput(std::string_view text);
bool writeStandardError(std::string_view text);

}  // namespace varnelo::platform
