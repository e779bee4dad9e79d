#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::json {

// Deeper nesting is "exceeded max depth", for Boost.JSON as for the scan.
constexpr std::size_t kMaxDepth = 10000;

// The words the extension knows for JSON that cannot be read: "EOF" for
// nothing but blanks, "unexpected EOF", "exceeded max depth" and "invalid
// character 'x' <what was expected>", such as "after object key". Boost.JSON
// finds the same errors, but its error codes name neither the character nor
// what was expected, so a scan of our own words them once Boost.JSON has
// refused a text.

// The message for the first error in the first JSON value of `input`, or
// nothing when that value is well-formed.
std::optional<std::string> syntaxErrorMessage(std::string_view input);

// For a text that must be one value: what follows it, beginning with `next`.
std::string trailingDataMessage(char next);

}  // namespace varnelo::json
