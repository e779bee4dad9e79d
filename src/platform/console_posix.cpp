#include <unistd.h>

#include "platform/console.h"

namespace varnelo::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace varnelo::platform
