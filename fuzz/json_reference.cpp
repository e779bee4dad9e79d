/*
 * Works out, by parsing with Boost.JSON, what decoding one object into named fields should give,
 * and checks that a text is a compact, key-sorted object. For a decode, lone surrogate escapes are
 * first rewritten, then the parser feeds its events to a handler that keeps the top-level kind and
 * the members one level down. Those members are applied to the fields in document order, so a
 * repeated name ends with its last fitting value. A second, strict parse decides whether the
 * resulting values may be compared at all.
 */
#include "json_reference.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "text/ascii_case.h"

namespace varnelo::fuzz {
namespace {

using boost::system::error_code;

enum class Kind { Null, Bool, Number, String, Array, Object };

// `value` carries content for strings and booleans only; for the other kinds it is a placeholder
// `false`, so check `kind` before reading it.
struct Member {
    std::string key;
    Kind kind;
    FieldValue value;
};

// Collects the kind of the top-level value and, for an object, its members in
// document order (duplicates included, which a DOM would merge).
class MemberCollector {
public:
    // basic_parser requires these four limits of its handler; -1 converts to the largest size_t,
    // so the handler sets no bound of its own.
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    // Stays empty until the first value begins, and so also in the collector returned with a
    // failed reading.
    std::optional<Kind> top;
    std::vector<Member> members;

    // Returning true from a callback lets the parse go on.
    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return open(Kind::Array); }
    bool on_array_end(std::size_t, error_code&) { return close(); }
    bool on_object_begin(error_code&) { return open(Kind::Object); }
    bool on_object_end(std::size_t, error_code&) { return close(); }
    // The parser may deliver a string in pieces, the last one through on_string, so the pieces are
    // gathered in `text_`.
    bool on_string_part(boost::json::string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        // The exchange empties `text_` for strings at any depth, so a nested string cannot leak
        // into a later member's value.
        return value(Kind::String, std::exchange(text_, {}));
    }
    bool on_key_part(boost::json::string_view s, std::size_t, error_code&) {
        pendingKey_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, error_code&) {
        pendingKey_.append(s.data(), s.size());
        // Depth 1 is directly inside the top-level container. Deeper keys are gathered too, but
        // dropped here so they never replace the member's name.
        if (depth_ == 1) key_ = pendingKey_;
        pendingKey_.clear();
        return true;
    }
    bool on_number_part(boost::json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, error_code&) { return value(Kind::Number); }
    bool on_uint64(std::uint64_t, boost::json::string_view, error_code&) { return value(Kind::Number); }
    bool on_double(double, boost::json::string_view, error_code&) { return value(Kind::Number); }
    bool on_bool(bool b, error_code&) { return value(Kind::Bool, b); }
    bool on_null(error_code&) { return value(Kind::Null); }
    bool on_comment_part(boost::json::string_view, error_code&) { return true; }
    bool on_comment(boost::json::string_view, error_code&) { return true; }

private:
    // Called as each value starts, while `depth_` still counts only the containers around it.
    // Elements of a top-level array are also at depth 1, which is why `top` is tested too.
    bool value(Kind kind, FieldValue v = false) {
        if (depth_ == 0) top = kind;
        if (depth_ == 1 && top == Kind::Object) members.push_back({key_, kind, std::move(v)});
        return true;
    }
    bool open(Kind kind) {
        // Must come before the increment: for {"a":[1]} the array is recorded at depth 1 as the
        // member "a", and the 1 inside it, at depth 2, is ignored.
        value(kind);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_, pendingKey_, text_;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "\\u" || at + 6 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at + 2, 4)) {
        // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so both cases are accepted.
        const int digit = c >= '0' && c <= '9'                     ? c - '0'
                          : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                   : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

// Our decoder reads an escaped surrogate that is not half of a pair as
// U+FFFD; the reference rejects it. Writing those escapes as \ufffd (same
// length, so offsets stay) lets the reference judge the rest. Every backslash
// is taken with the character after it, as inside a text; outside one a
// backslash is invalid either way.
std::string withLoneSurrogatesReplaced(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\\') continue;
        const auto unit = escapedUnit(out, i);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            ++i;
            continue;
        }
        const auto low = escapedUnit(out, i + 6);
        if (*unit < 0xDC00 && low && *low >= 0xDC00 && *low <= 0xDFFF) {
            // With the loop's own increment this passes the 12 characters of a valid pair.
            i += 11;
            continue;
        }
        out.replace(i, 6, "\\ufffd");
        i += 5;
    }
    return out;
}

struct Reading {
    ExpectedDecode::Verdict verdict;
    MemberCollector collected;
};

Reading read(std::string_view text, Extent extent, bool allowInvalidUtf8) {
    const std::string input = withLoneSurrogatesReplaced(text);
    boost::json::parse_options options;
    options.max_depth = 10000;  // as deep as our decoder goes
    options.allow_invalid_utf8 = allowInvalidUtf8;
    boost::json::basic_parser<MemberCollector> parser(options);
    error_code ec;
    // write_some stops after the first value and returns how much it consumed; for "{} x" the rest
    // is an error only under WholeText.
    std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
    using Verdict = ExpectedDecode::Verdict;
    if (ec) {
        using je = boost::json::error;
        // A number beyond a double's range (our decoder checks only the form
        // of numbers), or nesting deeper than either reads.
        const bool unsure = ec == je::exponent_overflow || ec == je::too_deep;
        return {unsure ? Verdict::Undecided : Verdict::Invalid, {}};
    }
    if (extent == Extent::WholeText) {
        while (used < input.size() && isBlank(input[used])) ++used;
        if (used < input.size()) return {Verdict::Invalid, {}};
    }
    return {Verdict::Valid, std::move(parser.handler())};
}

// Two passes, so that an exact name wins over an earlier field that matches only without regard to
// case.
std::optional<std::size_t> fieldFor(std::span<const FieldSpec> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == key) return i;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (text::equalsIgnoringAsciiCase(fields[i].name, key)) return i;
    }
    return std::nullopt;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    }
    return "";
}

}  // namespace

ExpectedDecode expectDecode(std::string_view input, Extent extent, std::span<const FieldSpec> fields) {
    // Invalid UTF-8 is let through here so that the verdict speaks of JSON syntax alone.
    Reading lenient = read(input, extent, true);
    ExpectedDecode expected{.verdict = lenient.verdict};
    if (lenient.verdict != ExpectedDecode::Verdict::Valid) return expected;

    const MemberCollector& collected = lenient.collected;
    std::vector<FieldValue> values;
    for (const FieldSpec& field : fields) values.push_back(field.initial);
    // A top-level null is no mismatch: it has no members, so the fields keep their initial values.
    if (collected.top != Kind::Object && collected.top != Kind::Null) {
        expected.mismatch =
            std::string("json: cannot unmarshal ") + kindName(*collected.top) + " into value of type object";
    }
    for (const Member& member : collected.members) {
        const auto index = fieldFor(fields, member.key);
        // Unknown names and null members leave the fields untouched and raise no mismatch.
        if (!index || member.kind == Kind::Null) continue;
        const bool wantsText = std::holds_alternative<std::string>(fields[*index].initial);
        if (member.kind == (wantsText ? Kind::String : Kind::Bool)) {
            // Assignment continues after a mismatch, while only the first mismatch is kept as the
            // message.
            values[*index] = member.value;
        } else if (!expected.mismatch) {
            expected.mismatch = std::string("json: cannot unmarshal ") + kindName(member.kind) + " into field " +
                                std::string(fields[*index].name) + " of type " + (wantsText ? "string" : "bool");
        }
    }
    // Our decoder writes U+FFFD for bytes that are not UTF-8, the reference
    // keeps them: values are comparable only where there were none.
    if (read(input, extent, false).verdict == ExpectedDecode::Verdict::Valid) expected.values = std::move(values);
    return expected;
}

bool isCompactSortedObject(std::string_view text) {
    error_code ec;
    // Parsing first lets the scan below assume well-formed text; the strict default options also
    // reject invalid UTF-8.
    const boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec || !value.is_object()) return false;

    std::size_t members = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            // Skips the escaped character while `c` remains the backslash, so \" does not end the
            // text.
            if (c == '\\') ++i;
            if (c == '"') inText = false;
            if (c == '<' || c == '>' || c == '&') return false;
            // The UTF-8 bytes of U+2028 and U+2029.
            if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return false;
        } else if (c == '"') {
            inText = true;
        } else if (isBlank(c)) {
            return false;
        } else if (c == ':') {
            ++members;
        }
    }
    // A DOM merges repeated keys; counting the colons outside texts finds them.
    const boost::json::object& object = value.get_object();
    // {"a":1,"a":2} has two colons but one member in the DOM, so it fails.
    if (members != object.size()) return false;
    // The object iterates in document order, so finding no neighbour pair out of order means the
    // keys strictly ascend; an empty object passes.
    return std::ranges::adjacent_find(object, [](const auto& a, const auto& b) { return a.key() >= b.key(); }) ==
           object.end();
}

}  // namespace varnelo::fuzz
