#pragma once

#include <string>
#include <string_view>

namespace varnelo::text {

// How text from a request, a file or the page is written into JSON, HTML and
// log lines: each form escapes what could break out of its place.

// Appends `text` as a JSON string literal. Besides what JSON requires, '<', '>'
// and '&' become \u003c, \u003e and \u0026, U+2028 and U+2029 are escaped, and
// every byte that is not part of valid UTF-8 becomes \ufffd, so the result is
// safe to embed in HTML and script.
void appendJsonString(std::string& out, std::string_view text);

// `text` for HTML content or a quoted attribute: & < > " ' as references.
std::string escapeHtml(std::string_view text);

// A text in double quotes with backslash escapes for quotes, backslashes,
// control and other non-printable characters; printable non-ASCII stays, a
// byte that is not UTF-8 is shown as \xNN.
std::string quoteForLog(std::string_view text);

// One character in single quotes, escaped as quoteForLog escapes it (a byte
// of a JSON text shown as the character of that value: 0xC3 is 'Ã').
std::string quoteCharForLog(char32_t code);

// `text` as one line: line breaks, tabs and every other control character
// (C0, DEL and the C1 range) are written as escapes ("\n", "\r", "\t",
// "\x1b", "\u0085"), so text from a request or the page cannot start a line
// of its own or steer a terminal. Everything else, backslashes included, is
// kept as it is; text without control characters comes back unchanged.
std::string escapeControls(std::string_view text);

}  // namespace varnelo::text
