#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace varnelo::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

// The streams pass bytes through as they are.
void useBinaryStandardStreams() {}

Result<void, std::error_code> writeText(std::FILE* stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return {};
    return std::error_code(errno, std::generic_category());
}

}  // namespace varnelo::platform
