#pragma once

namespace varnelo::platform {

// Writes the calling thread's stack to standard error, one frame a line, for
// the report of a fault.
void writeStackTrace();

}  // namespace varnelo::platform
