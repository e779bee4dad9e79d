/*
 * Turns Boost.JSON values into text in three layouts that share one recursive writer.
 * appendValue() walks the value and appends to a single string, taking the separators from its
 * caller, so the compact and the indented forms differ below the top level only in blanks. Sorting
 * and line breaks are done by the public functions for the outermost object alone.
 */
#include "json/json_writer.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include "text/escape.h"

namespace varnelo::json {
namespace {

namespace bj = boost::json;

// What separates the items of a list and a key from its value.
struct Separators {
    std::string_view item;
    std::string_view key;
};

constexpr Separators kCompact{",", ":"};

template <typename Integer>
void appendDecimal(std::string& out, Integer number) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error is not checked.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end);
}

void appendValue(std::string& out, const bj::value& value, const Separators& separators) {
    switch (value.kind()) {
    case bj::kind::string: text::appendJsonString(out, value.get_string()); return;
    case bj::kind::array: {
        out += '[';
        bool first = true;
        for (const bj::value& item : value.get_array()) {
            // exchange() returns true for the first item only, so separators fall between items
            // and an empty list gives "[]".
            if (!std::exchange(first, false)) out += separators.item;
            appendValue(out, item, separators);
        }
        out += ']';
        return;
    }
    case bj::kind::object: {
        out += '{';
        bool first = true;
        for (const bj::key_value_pair& member : value.get_object()) {
            if (!std::exchange(first, false)) out += separators.item;
            text::appendJsonString(out, member.key());
            out += separators.key;
            appendValue(out, member.value(), separators);
        }
        out += '}';
        return;
    }
    // Integers directly, as Boost.JSON writes them: its serializer costs more
    // than the rest of a reply.
    case bj::kind::int64: appendDecimal(out, value.get_int64()); return;
    case bj::kind::uint64: appendDecimal(out, value.get_uint64()); return;
    // Null, booleans and doubles are left to Boost.JSON, as none of them holds text or members.
    default: out += bj::serialize(value); return;
    }
}

}  // namespace

std::string encodeCompact(const bj::value& value) {
    std::string out;
    appendValue(out, value, kCompact);
    return out;
}

std::string encodeCompactSorted(const bj::object& object) {
    std::vector<const bj::key_value_pair*> members;
    members.reserve(object.size());
    for (const bj::key_value_pair& member : object) members.push_back(&member);
    // Sorts pointers, so the object itself keeps its order. Bytes decide, which puts "B" before
    // "a". Nested objects are not sorted: {"b":1,"a":{"d":2,"c":3}} becomes
    // {"a":{"d":2,"c":3},"b":1}.
    std::ranges::sort(members, [](const auto* a, const auto* b) { return a->key() < b->key(); });
    std::string out = "{";
    for (const bj::key_value_pair* member : members) {
        if (member != members.front()) out += ',';
        text::appendJsonString(out, member->key());
        out += ':';
        appendValue(out, member->value(), kCompact);
    }
    out += '}';
    return out;
}

std::string encodeIndented(const bj::object& object) {
    // Besides giving the short form, this leaves at least one member for the end() - 1 below.
    if (object.empty()) return "{}";
    constexpr Separators kInline{", ", ": "};
    std::string out = "{\n";
    for (const bj::key_value_pair& member : object) {
        out += "  ";
        text::appendJsonString(out, member.key());
        out += kInline.key;
        appendValue(out, member.value(), kInline);
        // The address tells the last member from the others, so it gets no comma. Nested objects
        // stay on the line like lists: a member "a" holding {"b":[1,2]} is written as "a": {"b":
        // [1, 2]}.
        out += &member != &*(object.end() - 1) ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

}  // namespace varnelo::json
