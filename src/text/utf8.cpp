/*
 * Converts between UTF-8 bytes and code points, and repairs byte strings that are not valid UTF-8.
 * decodeRune() reports failure by a length of 0, so a caller that loops must then advance by
 * itself, as appendValidUtf8() does with one byte.
 */
#include "text/utf8.h"

namespace varnelo::text {

DecodedRune decodeRune(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could start only overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them is taken as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return {};
        code = (code << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: 0xE0 0x80 0xAF decodes to 0x2F, which is below 0x800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 gives 0xC3 0xA9: its upper bits are 3 and its lower six bits 0x29.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void appendValidUtf8(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t plain = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(plain, i - plain));
        if (i == bytes.size()) return;
        const DecodedRune rune = decodeRune(bytes.substr(i));
        if (rune.length == 0) {
            appendUtf8(out, 0xFFFD);
            // For 0xE2 followed by 'A', only 0xE2 is replaced, and 'A' is then read as itself.
            ++i;
        } else {
            out.append(bytes.substr(i, rune.length));
            i += rune.length;
        }
    }
}

}  // namespace varnelo::text
