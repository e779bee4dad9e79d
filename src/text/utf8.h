#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::text {

struct DecodedRune {
    char32_t code = 0;
    std::size_t length = 0;  // 0 when the bytes are not valid UTF-8
};

// Decodes the first UTF-8 sequence of `bytes` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
DecodedRune decodeRune(std::string_view bytes);

void appendUtf8(std::string& out, char32_t code);

// Appends `bytes` with each byte that is not part of valid UTF-8 replaced by
// U+FFFD, as a browser reads such text.
void appendValidUtf8(std::string& out, std::string_view bytes);

}  // namespace varnelo::text
