/*
 * Turns control characters into visible escapes while copying the text. A first scan looks for any
 * of them, so the usual clean line is copied whole; the scan and the copying loop share the same
 * two tests and have to stay in step.
 */
#include "log/line_escape.h"

#include <iterator>

#include <fmt/format.h>

namespace varnelo::log {
namespace {

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The UTF-8 form of U+0080 to U+009F.
bool isC1At(std::string_view text, std::size_t i) {
    // The length is checked before the second byte is read, so a lone 0xc2 at the end is kept as
    // ordinary text.
    return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

bool needsEscape(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i)) return true;
    }
    return false;
}

}  // namespace

std::string escapeControls(std::string_view text) {
    if (!needsEscape(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isC0OrDel(c)) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else if (isC1At(text, i)) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace varnelo::log
