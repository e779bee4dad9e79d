#include "json/object_decoder.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "json/utf8.h"
#include "text/ascii_case.h"

namespace varnelo::json {
namespace {

constexpr std::size_t kMaxDepth = 10000;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offending byte as the messages show it: in single quotes, escaped the
// way a quoted text would be.
std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string out = "'";
    char buffer[8];
    switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    case '\\': out += "\\\\"; break;
    default:
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            appendUtf8(out, c);
        }
    }
    return out + "'";
}

// Unwinds the scan from where the syntax goes wrong; scanFirstValue turns it
// into the failure.
struct SyntaxError {
    std::string message;
};

// Finds the end of the first JSON value of the input, or why there is none.
class Scanner {
public:
    explicit Scanner(std::string_view input) : in_(input) {}

    // On success returns the offset just past the first value.
    Result<std::size_t> scanFirstValue() {
        skipBlanks();
        if (pos_ == in_.size()) return Failure{"EOF"};
        try {
            scanValue();
        } catch (const SyntaxError& e) {
            return Failure{e.message};
        }
        return pos_;
    }

private:
    enum class Container : char { Object, Array };

    [[noreturn]] void fail(const char* context) {
        if (pos_ >= in_.size()) throw SyntaxError{"unexpected EOF"};
        throw SyntaxError{"invalid character " + quoteChar(static_cast<unsigned char>(in_[pos_])) + " " + context};
    }

    void skipBlanks() {
        while (pos_ < in_.size() && isBlank(in_[pos_])) ++pos_;
    }

    bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

    void push(Container c) {
        if (stack_.size() >= kMaxDepth) throw SyntaxError{"exceeded max depth"};
        stack_.push_back(c);
    }

    // Iterative, so hostile nesting cannot exhaust the stack.
    void scanValue() {
        for (;;) {
            // Expecting the beginning of a value.
            skipBlanks();
            if (pos_ == in_.size()) fail("");
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                push(Container::Object);
                skipBlanks();
                if (at('}')) {
                    ++pos_;
                    stack_.pop_back();
                } else {
                    scanObjectKey();
                    continue;
                }
            } else if (c == '[') {
                ++pos_;
                push(Container::Array);
                skipBlanks();
                if (at(']')) {
                    ++pos_;
                    stack_.pop_back();
                } else {
                    continue;
                }
            } else if (c == '"') {
                scanString();
            } else if (c == '-' || isDigit(c)) {
                scanNumber();
            } else if (c == 't') {
                scanLiteral("true");
            } else if (c == 'f') {
                scanLiteral("false");
            } else if (c == 'n') {
                scanLiteral("null");
            } else {
                fail("looking for beginning of value");
            }
            if (!closeFinishedContainers()) return;
        }
    }

    // After a value: closes the containers it finished. Returns false when the
    // top-level value is complete, true when another value is expected.
    bool closeFinishedContainers() {
        for (;;) {
            if (stack_.empty()) return false;
            skipBlanks();
            if (stack_.back() == Container::Object) {
                if (at(',')) {
                    ++pos_;
                    skipBlanks();
                    scanObjectKey();
                    return true;
                }
                if (!at('}')) fail("after object key:value pair");
            } else {
                if (at(',')) {
                    ++pos_;
                    return true;
                }
                if (!at(']')) fail("after array element");
            }
            ++pos_;
            stack_.pop_back();
        }
    }

    void scanObjectKey() {
        if (!at('"')) fail("looking for beginning of object key string");
        scanString();
        skipBlanks();
        if (!at(':')) fail("after object key");
        ++pos_;
    }

    void scanString() {
        ++pos_;  // opening quote
        for (;;) {
            if (pos_ == in_.size()) fail("");
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c < 0x20) fail("in string literal");
            if (c != '\\') {
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ == in_.size()) fail("");
            switch (in_[pos_]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++pos_; break;
            case 'u':
                ++pos_;
                for (int i = 0; i < 4; ++i) {
                    if (pos_ == in_.size()) fail("");
                    if (!isHexDigit(in_[pos_])) fail("in \\u hexadecimal character escape");
                    ++pos_;
                }
                break;
            default: fail("in string escape code");
            }
        }
    }

    void scanDigits(const char* context) {
        if (pos_ == in_.size()) fail("");
        if (!isDigit(in_[pos_])) fail(context);
        while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
    }

    void scanNumber() {
        if (at('-')) ++pos_;
        if (at('0')) {
            ++pos_;
        } else {
            scanDigits("in numeric literal");
        }
        if (at('.')) {
            ++pos_;
            scanDigits("after decimal point in numeric literal");
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            scanDigits("in exponent of numeric literal");
        }
    }

    void scanLiteral(std::string_view word) {
        ++pos_;
        for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
            if (pos_ == in_.size()) fail("");
            if (in_[pos_] != word[i]) {
                const std::string context = "in literal " + std::string(word) + " (expecting '" + word[i] + "')";
                fail(context.c_str());
            }
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Container> stack_;
};

const char* kindName(char first) {
    switch (first) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    default: return "number";
    }
}

// Reads values out of text the scanner has already accepted.
class Reader {
public:
    explicit Reader(std::string_view valid) : in_(valid) {}

    void skipBlanks() {
        while (pos_ < in_.size() && isBlank(in_[pos_])) ++pos_;
    }
    char peek() const { return in_[pos_]; }
    void expect(char) { ++pos_; }

    std::string readString() {
        std::string out;
        ++pos_;
        while (in_[pos_] != '"') {
            if (in_[pos_] == '\\') {
                readEscape(out);
                continue;
            }
            const DecodedRune rune = decodeRune(in_.substr(pos_));
            if (rune.length == 0) {
                appendUtf8(out, 0xFFFD);
                ++pos_;
            } else {
                out.append(in_.substr(pos_, rune.length));
                pos_ += rune.length;
            }
        }
        ++pos_;
        return out;
    }

    void skipValue() {
        std::size_t depth = 0;
        do {
            skipBlanks();
            const char c = in_[pos_];
            if (c == '"') {
                readString();
            } else if (c == '{' || c == '[') {
                ++depth;
                ++pos_;
            } else if (c == '}' || c == ']') {
                --depth;
                ++pos_;
            } else if (c == ',' || c == ':') {
                ++pos_;
            } else {
                while (pos_ < in_.size() && !isBlank(in_[pos_]) && in_[pos_] != ',' && in_[pos_] != '}' &&
                       in_[pos_] != ']') {
                    ++pos_;
                }
            }
        } while (depth > 0);
    }

    // A list whose items are all texts; anything else is skipped whole and
    // gives nothing.
    std::optional<std::vector<std::string>> readTexts() {
        const std::size_t start = pos_;
        std::vector<std::string> items;
        ++pos_;
        for (;;) {
            skipBlanks();
            if (peek() == ']') {
                ++pos_;
                return items;
            }
            if (peek() == ',') {
                ++pos_;
                skipBlanks();
            }
            if (peek() != '"') {
                pos_ = start;
                skipValue();
                return std::nullopt;
            }
            items.push_back(readString());
        }
    }

    bool readBool() {
        const bool value = in_[pos_] == 't';
        pos_ += value ? 4 : 5;
        return value;
    }

private:
    unsigned readHex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            const char c = in_[pos_];
            value = value * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    }

    void readEscape(std::string& out) {
        ++pos_;
        const char c = in_[pos_++];
        switch (c) {
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: out += c; return;
        }
        const unsigned unit = readHex4();
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendUtf8(out, unit);
            return;
        }
        // A high surrogate followed by an escaped low surrogate is one
        // character; any other surrogate stands for U+FFFD.
        if (unit < 0xDC00 && in_.substr(pos_, 2) == "\\u") {
            const std::size_t save = pos_;
            pos_ += 2;
            const unsigned low = readHex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            pos_ = save;
        }
        appendUtf8(out, 0xFFFD);
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

const Field* findField(std::span<const Field> fields, std::string_view key) {
    for (const Field& f : fields) {
        if (f.name == key) return &f;
    }
    for (const Field& f : fields) {
        if (text::equalsIgnoringAsciiCase(f.name, key)) return &f;
    }
    return nullptr;
}

std::string mismatch(const char* kind, std::string_view field, const char* type) {
    return std::string("json: cannot unmarshal ") + kind + " into field " + std::string(field) + " of type " + type;
}

}  // namespace

Result<void> decodeObject(std::string_view input, std::span<const Field> fields, Trailing trailing) {
    const auto scanned = Scanner(input).scanFirstValue();
    if (!scanned) return scanned.error();
    const std::size_t end = *scanned;
    if (trailing == Trailing::Reject) {
        std::size_t pos = end;
        while (pos < input.size() && isBlank(input[pos])) ++pos;
        if (pos < input.size()) {
            return Failure{"invalid character " + quoteChar(static_cast<unsigned char>(input[pos])) +
                           " after top-level value"};
        }
    }

    Reader reader(input.substr(0, end));
    reader.skipBlanks();
    const char first = reader.peek();
    if (first == 'n') return {};
    if (first != '{') {
        return Failure{std::string("json: cannot unmarshal ") + kindName(first) + " into value of type object"};
    }
    reader.expect('{');
    Result<void> decoded;  // fails with the first mismatch
    for (;;) {
        reader.skipBlanks();
        if (reader.peek() == '}') break;
        if (reader.peek() == ',') {
            reader.expect(',');
            reader.skipBlanks();
        }
        const std::string key = reader.readString();
        reader.skipBlanks();
        reader.expect(':');
        reader.skipBlanks();
        const char kind = reader.peek();
        const Field* field = findField(fields, key);
        if (field == nullptr || kind == 'n') {
            reader.skipValue();
            continue;
        }
        auto* text = std::get_if<std::string*>(&field->target);
        auto* flag = std::get_if<bool*>(&field->target);
        auto* list = std::get_if<TextList*>(&field->target);
        if (text != nullptr && kind == '"') {
            **text = reader.readString();
        } else if (flag != nullptr && (kind == 't' || kind == 'f')) {
            **flag = reader.readBool();
        } else if (list != nullptr && kind == '[') {
            if (auto items = reader.readTexts()) {
                (*list)->items = std::move(*items);
            } else {
                (*list)->rejected = true;
                if (decoded) decoded = Failure{mismatch("array", field->name, "[]string")};
            }
        } else {
            if (list != nullptr) (*list)->rejected = true;
            if (decoded) {
                decoded = Failure{mismatch(kindName(kind), field->name, text ? "string" : flag ? "bool" : "[]string")};
            }
            reader.skipValue();
        }
    }
    return decoded;
}

}  // namespace varnelo::json
