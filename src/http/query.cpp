#include "http/query.h"

#include "text/percent_encoding.h"

namespace varnelo::http {

// Split here rather than by Boost.URL's params: it refuses a whole query for
// one bad escape, where only that pair is to be dropped.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const auto amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        const std::string_view rawKey = pair.substr(0, eq);
        const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        const auto decodedKey = text::percentDecode(rawKey, text::Plus::Blank);
        if (!decodedKey || *decodedKey != key) continue;
        // A pair whose value does not decode is dropped as a whole, so a later
        // pair with the same key may still supply the value.
        if (auto value = text::percentDecode(rawValue, text::Plus::Blank)) return value;
    }
    return std::nullopt;
}

}  // namespace varnelo::http
