/*
 * Escapes text for JSON, HTML and log lines in one forward pass. The JSON and quoted log forms
 * decode UTF-8 character by character, while the HTML form and escapeControls() work on bytes and
 * pass invalid UTF-8 through. The backslash forms share shortEscape() and appendHexEscape(): each
 * names the letters its format knows and falls back to hexadecimal digits for the rest.
 */
#include "text/escape.h"

#include "text/utf8.h"

namespace varnelo::text {
namespace {

// The letter of a control character's backslash escape, if `letters` (some
// of "abfnrtv") holds it; each form knows a different set.
char shortEscape(char32_t c, std::string_view letters) {
    // The two tables run in parallel: the line feed is at index 3 of the first and its letter 'n'
    // at index 3 of the second.
    static constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
    static constexpr std::string_view kLetters = "abfnrtv";
    // Without the range test the cast would cut U+010A down to 0x0A and take it for a line feed.
    const auto at = c < 0x80 ? kControls.find(static_cast<char>(c)) : std::string_view::npos;
    // 0 can mean "no letter" because it is not a letter in the table, so callers use the result
    // directly as a condition.
    if (at == std::string_view::npos || letters.find(kLetters[at]) == std::string_view::npos) return 0;
    return kLetters[at];
}

// "\x1b", "\u0085", "\U000f0000": `prefix` and `digits` lowercase hex digits.
void appendHexEscape(std::string& out, std::string_view prefix, char32_t code, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // Goes from the highest digit down: 0x1b with two digits takes shift 4 for '1', then shift 0
    // for 'b'.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

bool needsJsonEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; }

// Characters shown escaped in a log although they are valid: controls,
// format characters, separators other than the blank, private use and
// non-characters.
bool isPrintable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    // The C1 controls, the no-break space and the soft hyphen.
    if (c <= 0xA0 || c == 0xAD) return false;
    if (c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F)) return false;
    // Line and paragraph separators, direction controls and other invisible characters, which
    // could split or reorder a log line on display.
    if ((c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    // The mask catches the last two code points of a plane: 0x1FFFF & 0xFFFE is 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
    if (c >= 0xF0000) return false;
    return true;
}

// One character of a log quote whose delimiter is `quote`.
void appendLogEscaped(std::string& out, char32_t c, char quote) {
    // Tested before isPrintable(), which accepts both characters and would let them through bare.
    if (c == static_cast<char32_t>(quote) || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (isPrintable(c)) {
        appendUtf8(out, c);
    } else if (const char letter = shortEscape(c, "abfnrtv")) {
        out += '\\';
        out += letter;
    } else if (c < 0x80) {
        appendHexEscape(out, "\\x", c, 2);
    } else if (c < 0x10000) {
        appendHexEscape(out, "\\u", c, 4);
    } else {
        appendHexEscape(out, "\\U", c, 8);
    }
}

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The UTF-8 form of U+0080 to U+009F.
bool isC1At(std::string_view text, std::size_t i) {
    // U+0085 is the bytes 0xC2 0x85; a 0xC2 at the very end has no second byte to read and does
    // not count.
    return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

bool hasControls(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i)) return true;
    }
    return false;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!needsJsonEscape(c)) {
                out += static_cast<char>(c);
            } else if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (const char letter = shortEscape(c, "bfnrt")) {
                out += '\\';
                out += letter;
            } else {
                appendHexEscape(out, "\\u", c, 4);
            }
            ++i;
            continue;
        }
        const DecodedRune rune = decodeRune(text.substr(i));
        if (rune.length == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // still read.
            ++i;
            continue;
        }
        if (rune.code == 0x2028 || rune.code == 0x2029) {
            appendHexEscape(out, "\\u", rune.code, 4);
        } else {
            out.append(text.substr(i, rune.length));
        }
        i += rune.length;
    }
    out += '"';
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    // Reads the input once and never its own output, so the '&' of an inserted reference is not
    // escaped again.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string quoteForLog(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {  // the common case, as it is
            out += text[i++];
            continue;
        }
        const DecodedRune rune = decodeRune(text.substr(i));
        if (rune.length == 0) {
            // Decoding fails only on bytes from 0x80 up, so in the result \x80 and above stand for
            // raw bytes and lower values for control characters.
            appendHexEscape(out, "\\x", byte, 2);
            ++i;
            continue;
        }
        appendLogEscaped(out, rune.code, '"');
        i += rune.length;
    }
    return out + "\"";
}

// The delimiter is the single quote, so a double quote stays bare here.
std::string quoteCharForLog(char32_t code) {
    std::string out = "'";
    appendLogEscaped(out, code, '\'');
    return out + "'";
}

std::string escapeControls(std::string_view text) {
    if (!hasControls(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const char letter = shortEscape(c, "nrt")) {
            out += '\\';
            out += letter;
        } else if (isC0OrDel(c)) {
            appendHexEscape(out, "\\x", c, 2);
        } else if (isC1At(text, i)) {
            appendHexEscape(out, "\\u", static_cast<unsigned char>(text[++i]), 4);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace varnelo::text
