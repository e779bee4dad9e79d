#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::json {

struct DecodedRune {
    char32_t code = 0;
    std::size_t length = 0;  // 0 when the bytes are not valid UTF-8
};

// Decodes the first UTF-8 sequence of `bytes` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
DecodedRune decodeRune(std::string_view bytes);

void appendUtf8(std::string& out, char32_t code);

}  // namespace varnelo::json
