#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::record_match {

// The host of `url` as Boost.URL reads it: decoded, ASCII letters in
// lowercase, an IPv6 address without its brackets, a final dot dropped.
// Nothing for text that is not an absolute URL, or a URL without a host.
std::optional<std::string> urlHost(std::string_view url);

// A site as the user names it ("Example.com", "[::1]") in the form urlHost
// gives; nothing for text that is not a bare host (a port, a path, a
// scheme, a user).
std::optional<std::string> siteHost(std::string_view text);

// Whether `host` is `site` itself or one of its subdomains.
bool isWithinSite(std::string_view host, std::string_view site);

}  // namespace varnelo::record_match
