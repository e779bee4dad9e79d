#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::http {

// The first value of `key` in a raw query string, percent-decoded with "+"
// for a blank. Pairs are separated by "&"; a pair holding ";" or a bad escape
// is dropped; a pair without "=" has an empty value.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

}  // namespace varnelo::http
