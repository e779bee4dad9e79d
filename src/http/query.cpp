#include "http/query.h"

namespace varnelo::http {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> unescapeQueryComponent(std::string_view text) { return unescape(text, true); }

std::optional<std::string> unescapePath(std::string_view text) { return unescape(text, false); }

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const auto amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        const std::string_view rawKey = pair.substr(0, eq);
        const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        const auto decodedKey = unescapeQueryComponent(rawKey);
        if (!decodedKey || *decodedKey != key) continue;
        // A pair whose value does not decode is dropped as a whole, so a later
        // pair with the same key may still supply the value.
        if (auto value = unescapeQueryComponent(rawValue)) return value;
    }
    return std::nullopt;
}

}  // namespace varnelo::http
