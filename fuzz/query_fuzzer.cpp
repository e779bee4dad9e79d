// Query splitting, held against a reference reading with Boost.URL's percent
// decoding: the first value of a key is that of the first pair with that key
// whose key and value both decode, skipping pairs that hold ";".

#include <boost/url/pct_string_view.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/query.h"
#include "require.h"

namespace varnelo::fuzz {
namespace {

std::optional<std::string> referenceDecode(std::string_view text, bool plusIsBlank) {
    const auto valid = boost::urls::make_pct_string_view(boost::urls::string_view(text.data(), text.size()));
    if (!valid) return std::nullopt;
    boost::urls::encoding_opts options;
    options.space_as_plus = plusIsBlank;
    return valid->decode(options);
}

// Calls `visit(rawKey, rawValue)` for each "&"-separated pair until it
// returns true; a pair without "=" has an empty value.
template <typename Visit>
void forEachPair(std::string_view query, Visit visit) {
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = pair.find('=');
        if (visit(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), pair)) {
            return;
        }
    }
}

std::optional<std::string> referenceFirstValue(std::string_view query, std::string_view key) {
    std::optional<std::string> found;
    forEachPair(query, [&](std::string_view rawKey, std::string_view rawValue, std::string_view pair) {
        if (pair.empty() || pair.find(';') != std::string_view::npos) return false;
        if (referenceDecode(rawKey, true) != key) return false;
        found = referenceDecode(rawValue, true);
        return found.has_value();
    });
    return found;
}

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo::fuzz;
    const std::string_view query(reinterpret_cast<const char*>(data), size);

    // The keys the handlers ask for, and every key the query itself names.
    std::set<std::string> keys = {"url", "path", ""};
    forEachPair(query, [&](std::string_view rawKey, std::string_view, std::string_view) {
        if (auto key = referenceDecode(rawKey, true)) keys.insert(std::move(*key));
        return false;
    });
    for (const std::string& key : keys) {
        require(varnelo::http::firstQueryValue(query, key) == referenceFirstValue(query, key),
                "the first value of a key is that of its first well-formed pair",
                [&] { return "query: " + shown(query) + "\nkey: " + shown(key); });
    }
    return 0;
}
