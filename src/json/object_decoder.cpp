#include "json/object_decoder.h"

#include <boost/json/basic_parser_impl.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "json/syntax_message.h"
#include "text/ascii_case.h"
#include "text/utf8.h"

namespace varnelo::json {
namespace {

namespace bj = boost::json;
using boost::system::error_code;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* kindName(bj::kind kind) {
    switch (kind) {
    case bj::kind::object: return "object";
    case bj::kind::array: return "array";
    case bj::kind::string: return "string";
    case bj::kind::bool_: return "bool";
    case bj::kind::null: return "null";
    default: return "number";
    }
}

const char* typeName(const Field& field) {
    if (std::holds_alternative<std::string*>(field.target)) return "string";
    if (std::holds_alternative<bool*>(field.target)) return "bool";
    return "[]string";
}

const Field* findField(std::span<const Field> fields, std::string_view key) {
    for (const Field& f : fields) {
        if (f.name == key) return &f;
    }
    for (const Field& f : fields) {
        if (text::equalsIgnoringAsciiCase(f.name, key)) return &f;
    }
    return nullptr;
}

// What the text gives a field; it reaches the field only once the whole text
// has been read, since invalid syntax changes nothing.
struct Staged {
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<std::vector<std::string>> list;
    bool listRejected = false;
};

// Boost.JSON's parser events, read into fields. Not a DOM: members are seen
// in the order of the text, repeated ones included, so that the last of them
// wins and the first member of the wrong kind is the one reported.
class FieldReader {
public:
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    explicit FieldReader(std::span<const Field> fields) : staged(fields.size()), fields_(fields) {}

    std::optional<bj::kind> top;
    std::vector<Staged> staged;           // one for each field, in their order
    std::optional<std::string> mismatch;  // the first member of the wrong kind

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { return open(bj::kind::object); }
    bool on_object_end(std::size_t, error_code&) { return close(); }
    bool on_array_begin(error_code&) { return open(bj::kind::array); }
    bool on_array_end(std::size_t, error_code&) { return close(); }
    bool on_key_part(bj::string_view part, std::size_t, error_code&) { return keyPart(part); }
    bool on_key(bj::string_view part, std::size_t, error_code&) {
        keyPart(part);
        if (depth_ == 1) {
            member_ = findField(fields_, key_);
            key_.clear();
        }
        return true;
    }
    bool on_string_part(bj::string_view part, std::size_t, error_code&) { return textPart(part); }
    bool on_string(bj::string_view part, std::size_t, error_code&) {
        textPart(part);
        if (wantsText()) {
            std::string text;
            text::appendValidUtf8(text, text_);
            text_.clear();
            if (depth_ == 1) {
                stagedForMember().text = std::move(text);
            } else {
                list_.push_back(std::move(text));
            }
            return true;
        }
        return value(bj::kind::string);
    }
    bool on_number_part(bj::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, bj::string_view, error_code&) { return value(bj::kind::int64); }
    bool on_uint64(std::uint64_t, bj::string_view, error_code&) { return value(bj::kind::int64); }
    bool on_double(double, bj::string_view, error_code&) { return value(bj::kind::int64); }
    bool on_bool(bool b, error_code&) {
        if (depth_ == 1 && member_ != nullptr && std::holds_alternative<bool*>(member_->target)) {
            stagedForMember().flag = b;
            return true;
        }
        return value(bj::kind::bool_);
    }
    bool on_null(error_code&) { return value(bj::kind::null); }
    bool on_comment_part(bj::string_view, error_code&) { return true; }
    bool on_comment(bj::string_view, error_code&) { return true; }

private:
    Staged& stagedForMember() { return staged[static_cast<std::size_t>(member_ - fields_.data())]; }
    TextList* listField() const {
        auto* const* list = member_ != nullptr ? std::get_if<TextList*>(&member_->target) : nullptr;
        return list != nullptr ? *list : nullptr;
    }
    // An item of the list a list field is given, while that holds only texts.
    bool inTextList() const { return depth_ == 2 && readingList_ && listOk_; }
    bool wantsText() const {
        return (depth_ == 1 && member_ != nullptr && std::holds_alternative<std::string*>(member_->target)) ||
               inTextList();
    }

    bool keyPart(bj::string_view part) {
        if (depth_ == 1) key_.append(part.data(), part.size());
        return true;
    }
    bool textPart(bj::string_view part) {
        if (wantsText()) text_.append(part.data(), part.size());
        return true;
    }

    // A value that no field takes as it is: at the top, a member of the wrong
    // kind, or an item that spoils a list of texts.
    bool value(bj::kind kind) {
        if (depth_ == 0) top = kind;
        if (inTextList()) listOk_ = false;
        if (depth_ != 1 || member_ == nullptr || kind == bj::kind::null) return true;
        if (listField() != nullptr) stagedForMember().listRejected = true;
        if (!mismatch) {
            mismatch = std::string("json: cannot unmarshal ") + kindName(kind) + " into field " +
                       std::string(member_->name) + " of type " + typeName(*member_);
        }
        return true;
    }

    bool open(bj::kind kind) {
        if (depth_ == 1 && kind == bj::kind::array && listField() != nullptr) {
            readingList_ = listOk_ = true;
        } else {
            value(kind);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ != 1 || !std::exchange(readingList_, false)) return true;
        if (!listOk_) return value(bj::kind::array);
        stagedForMember().list = std::exchange(list_, {});
        return true;
    }

    std::span<const Field> fields_;
    int depth_ = 0;
    const Field* member_ = nullptr;  // the field of the member being read at depth 1
    bool readingList_ = false;
    bool listOk_ = false;
    std::string key_;
    std::string text_;
    std::vector<std::string> list_;
};

std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "\\u" || at + 6 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at + 2, 4)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (digit < 0 || digit > 15) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

// Well-formed JSON that Boost.JSON 1.81 refuses, made into what it reads the
// way we do: an escaped surrogate that is not half of a pair becomes \ufffd
// (browsers read U+FFFD for it), and the digits of an exponent beyond an
// int's range become zeros (a number's kind is all we read of it). Every
// offset stays where it was.
std::string asBoostReads(std::string_view wellFormed) {
    std::string out(wellFormed);
    bool inText = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (!inText) {
            inText = c == '"';
            if (c != 'e' && c != 'E') continue;
            if (i + 1 < out.size() && (out[i + 1] == '+' || out[i + 1] == '-')) ++i;
            while (i + 1 < out.size() && out[i + 1] >= '0' && out[i + 1] <= '9') out[++i] = '0';
        } else if (c == '"') {
            inText = false;
        } else if (c == '\\') {
            const auto unit = escapedUnit(out, i);
            if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
                ++i;
            } else if (const auto low = escapedUnit(out, i + 6);
                       *unit < 0xDC00 && low && *low >= 0xDC00 && *low <= 0xDFFF) {
                i += 11;
            } else {
                out.replace(i, 6, "\\ufffd");
                i += 5;
            }
        }
    }
    return out;
}

void commit(Staged& staged, const Field& field) {
    if (auto* text = std::get_if<std::string*>(&field.target); text && staged.text) **text = std::move(*staged.text);
    if (auto* flag = std::get_if<bool*>(&field.target); flag && staged.flag) **flag = *staged.flag;
    if (auto* list = std::get_if<TextList*>(&field.target)) {
        if (staged.list) (*list)->items = std::move(*staged.list);
        if (staged.listRejected) (*list)->rejected = true;
    }
}

struct Reading {
    bj::error_code error;
    std::size_t used = 0;
    FieldReader reader;
};

Reading read(std::string_view input, std::span<const Field> fields) {
    bj::parse_options options;
    options.max_depth = kMaxDepth;
    options.allow_invalid_utf8 = true;  // such bytes become U+FFFD in the fields
    bj::basic_parser<FieldReader> parser(options, fields);
    bj::error_code error;
    const std::size_t used = parser.write_some(false, input.data(), input.size(), error);
    return {error, used, std::move(parser.handler())};
}

}  // namespace

Result<void> decodeObject(std::string_view input, std::span<const Field> fields, Trailing trailing) {
    Reading reading = read(input, fields);
    if (reading.error) {
        if (auto message = syntaxErrorMessage(input)) return Failure{std::move(*message)};
        reading = read(asBoostReads(input), fields);
        if (reading.error) return Failure{reading.error.message()};
    }
    if (trailing == Trailing::Reject) {
        std::size_t pos = reading.used;
        while (pos < input.size() && isBlank(input[pos])) ++pos;
        if (pos < input.size()) return Failure{trailingDataMessage(input[pos])};
    }
    const FieldReader& reader = reading.reader;
    if (reader.top != bj::kind::object && reader.top != bj::kind::null) {
        return Failure{std::string("json: cannot unmarshal ") + kindName(*reader.top) + " into value of type object"};
    }
    for (std::size_t i = 0; i < fields.size(); ++i) commit(reading.reader.staged[i], fields[i]);
    if (reader.mismatch) return Failure{*reader.mismatch};
    return {};
}

}  // namespace varnelo::json
