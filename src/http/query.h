#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::http {

// Decodes one query-string component: "+" is a blank, "%XX" a byte. Returns
// nothing for a "%" that is not followed by two hexadecimal digits.
std::optional<std::string> unescapeQueryComponent(std::string_view text);

// Decodes one path: "%XX" is a byte, "+" stays. Nothing for a bad escape.
std::optional<std::string> unescapePath(std::string_view text);

// The first value of `key` in a raw query string. Pairs are separated by "&";
// a pair holding ";" or a bad escape is dropped; a pair without "=" has an
// empty value.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

}  // namespace varnelo::http
