#include <execinfo.h>
#include <unistd.h>

#include "platform/stack_trace.h"

namespace varnelo::platform {

void writeStackTrace() {
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    // Straight to the descriptor: no allocation in a program that is in trouble.
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

}  // namespace varnelo::platform
