#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result/result.h"

namespace varnelo::json {

// A member that must be a list of texts. A value of another kind, or a list
// holding anything but texts, leaves `items` as it was and sets `rejected`.
struct TextList {
    std::vector<std::string> items;
    bool rejected = false;
};

// Where a text, boolean or text-list member of the object lands.
struct Field {
    std::string_view name;
    std::variant<std::string*, bool*, TextList*> target;
};

enum class Trailing {
    Ignore,  // read the first JSON value only; whatever follows it is left alone
    Reject,  // the whole input must be one JSON value, surrounded by blanks at most
};

// Decodes a JSON object into `fields` with Boost.JSON's parser, the way the
// extension and the settings file expect it to be read:
//   - a member matches a field by its exact name, else without regard to case;
//     other members are ignored, and a member given twice keeps its last value;
//   - JSON null, and a missing member, leave the field as it was;
//   - a member of the wrong kind leaves its field as it was, the others are
//     still taken, and the first such mismatch is the failure;
//   - invalid syntax changes nothing and is the failure;
//   - a byte that is not UTF-8, and an escaped surrogate that is not half of
//     a pair, is read as U+FFFD.
// The messages are those the extension already knows: "EOF", "unexpected EOF",
// "invalid character 'x' looking for beginning of value" and the other
// "invalid character ..." contexts, and
// "json: cannot unmarshal number into field url of type string".
Result<void> decodeObject(std::string_view input, std::span<const Field> fields, Trailing trailing);

}  // namespace varnelo::json
