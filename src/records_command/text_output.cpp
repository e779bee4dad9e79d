/*
 * Passes text to a C stream and remembers the first error, so a caller can print freely and ask
 * once at the end.
 */
#include "records_command/text_output.h"

#include <cerrno>

#include "platform/console.h"

namespace varnelo::records_command {

void TextOutput::write(std::string_view text) {
    if (text.empty()) return;
    // After a failure, later writes are still attempted.
    if (auto written = platform::writeText(stream_, text); !written && outcome_) outcome_ = written;
}

void TextOutput::flush() {
    if (std::fflush(stream_) != 0 && outcome_) outcome_ = std::error_code(errno, std::generic_category());
}

bool TextOutput::isTerminal() const { return platform::isTerminal(stream_); }

}  // namespace varnelo::records_command
