#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace varnelo::json {

// The values our replies and the settings file carry: texts, booleans, record
// ids and lists of texts. Nothing else is ever written.
using Value = std::variant<std::string, bool, std::int64_t, std::uint64_t, std::vector<std::string>>;

struct Member {
    std::string key;
    Value value;
};

using Object = std::vector<Member>;

// Appends `text` as a JSON string literal. Besides what JSON requires, '<', '>'
// and '&' become \u003c, \u003e and \u0026, U+2028 and U+2029 are escaped, and
// every byte that is not part of valid UTF-8 becomes \ufffd, so the result is
// safe to embed in HTML and script.
void appendQuoted(std::string& out, std::string_view text);

// Compact form with keys in ascending byte order, no blanks, no newline.
std::string encodeCompactSorted(Object object);

// Two-space indentation, one member per line, members in the given order, no
// trailing newline; a list of texts stays on its member's line.
std::string encodeIndented(const Object& object);

}  // namespace varnelo::json
