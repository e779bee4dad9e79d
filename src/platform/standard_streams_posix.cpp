/*
 * Hands the text and the stream's descriptor to writeAll and returns its result unchanged.
 */
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/standard_streams.h"

namespace varnelo::platform {

bool writeStandardOutput(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

bool writeStandardError(std::string_view text) { return writeAll(STDERR_FILENO, text); }

}  // namespace varnelo::platform
