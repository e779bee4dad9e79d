/*
 * Writes to a C stream and keeps the first error it meets, so that callers can write freely and
 * ask once, after the last flush.
 */
#include "history/text_output.h"

#include <cerrno>

#include "platform/console.h"

namespace varnelo::history {

void TextOutput::write(std::string_view text) {
    if (text.empty()) return;
    if (const auto failed = platform::writeText(stream_, text); failed && !error_) error_ = failed;
}

void TextOutput::flush() {
    if (std::fflush(stream_) != 0 && !error_) error_ = std::error_code(errno, std::generic_category());
}

bool TextOutput::isTerminal() const { return platform::isTerminal(stream_); }

}  // namespace varnelo::history
