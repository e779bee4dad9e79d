#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace varnelo::text {

// Only A-Z change: the same in every locale, and no byte of a multi-byte
// UTF-8 character is taken for a letter.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Not boost::beast::iequals: the one of Boost 1.81 reads a byte past the end
// of both texts once they differ in case.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// A system's error text as the tail of a line of ours:
// "open app.log: permission denied".
inline std::string lowercaseFirst(std::string text) {
    if (!text.empty()) text.front() = asciiLower(text.front());
    return text;
}

}  // namespace varnelo::text
