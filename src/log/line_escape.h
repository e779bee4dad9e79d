#pragma once

#include <string>
#include <string_view>

namespace varnelo::log {

// `text` as one line: line breaks, tabs and every other control character
// (C0, DEL and the C1 range) are written as escapes ("\n", "\r", "\t",
// "\x1b", "\u0085"), so text from a request or the page cannot start a line
// of its own or steer a terminal. Everything else, backslashes included, is
// kept as it is; text without control characters comes back unchanged.
std::string escapeControls(std::string_view text);

}  // namespace varnelo::log
