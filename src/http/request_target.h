#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::http {

struct RequestTarget {
    std::string path;      // percent-decoded
    std::string rawQuery;  // as received, without the "?"
};

// Splits a request target (origin form "/p?q", absolute form "http://h/p?q" or
// "*") into its decoded path and raw query. Nothing when the target cannot be
// read, such as a path with a bad percent escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// Lexical cleaning of a URL path: runs of "/" become one, "." elements go,
// ".." removes the element before it, never above the root. A trailing slash
// is kept when the input had one.
std::string cleanUrlPath(std::string_view path);

}  // namespace varnelo::http
