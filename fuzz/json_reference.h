#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnelo::fuzz {

// What an independent JSON parser (Boost.JSON) says a decode of one object
// into named text and boolean fields must give, to hold our own decoder
// against.

enum class Extent {
    FirstValue,  // the first JSON value; whatever follows is not looked at
    WholeText,   // the text must be one JSON value, with blanks around it at most
};

using FieldValue = std::variant<std::string, bool>;

struct FieldSpec {
    std::string_view name;
    FieldValue initial;  // what the field holds before the decode
};

struct ExpectedDecode {
    enum class Verdict {
        Valid,      // the decode must not report a syntax error
        Invalid,    // it must report one and change nothing
        Undecided,  // the reference cannot tell (a number beyond its range,
                    // nesting beyond the depth limit)
    };
    Verdict verdict = Verdict::Undecided;
    // When valid: the message for the first member of a known name but the
    // wrong kind, or for a top-level value that is no object.
    std::optional<std::string> mismatch;
    // When valid and every text in the input is valid UTF-8: the fields'
    // values afterwards, in the order of the specs.
    std::optional<std::vector<FieldValue>> values;
};

ExpectedDecode expectDecode(std::string_view input, Extent extent, std::span<const FieldSpec> fields);

// True when `text` is one JSON object in compact form with its keys in
// ascending byte order and no raw '<', '>', '&', U+2028 or U+2029 in its
// texts, which must be valid UTF-8. Flat objects only: every reply is one.
bool isCompactSortedObject(std::string_view text);

}  // namespace varnelo::fuzz
