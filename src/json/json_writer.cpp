#include "json/json_writer.h"

#include <algorithm>

#include "json/utf8.h"

namespace varnelo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

void appendAsciiEscaped(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: appendUnicodeEscape(out, c); return;
    }
}

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; }

void appendValue(std::string& out, const Value& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                appendQuoted(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i != 0) out += ", ";
                    appendQuoted(out, v[i]);
                }
                out += ']';
            } else {
                out += std::to_string(v);
            }
        },
        value);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (needsEscape(c)) {
                appendAsciiEscaped(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const DecodedRune rune = decodeRune(text.substr(i));
        if (rune.length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (rune.code == 0x2028 || rune.code == 0x2029) {
            appendUnicodeEscape(out, rune.code);
        } else {
            out.append(text.substr(i, rune.length));
        }
        i += rune.length;
    }
    out += '"';
}

std::string encodeCompactSorted(Object object) {
    std::sort(object.begin(), object.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string out = "{";
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (i != 0) out += ',';
        appendQuoted(out, object[i].key);
        out += ':';
        appendValue(out, object[i].value);
    }
    out += '}';
    return out;
}

std::string encodeIndented(const Object& object) {
    if (object.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < object.size(); ++i) {
        out += "  ";
        appendQuoted(out, object[i].key);
        out += ": ";
        appendValue(out, object[i].value);
        out += i + 1 < object.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

}  // namespace varnelo::json
