#include "record_match/url_host.h"

#include <boost/url/parse.hpp>

namespace varnelo::record_match {

namespace {

std::optional<std::string> normalised(std::string host) {
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace

std::optional<std::string> urlHost(std::string_view url) {
    // Only the scheme and the authority are parsed: URLs are stored as the
    // browser sent them, and a stray '%' in a path must not hide the host.
    const auto authority = url.find("://");
    if (authority == std::string_view::npos) return std::nullopt;
    const auto parsed = boost::urls::parse_uri(url.substr(0, url.find_first_of("/?#", authority + 3)));
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    return normalised(parsed->host_address());
}

std::optional<std::string> siteHost(std::string_view text) {
    const auto parsed = boost::urls::parse_authority(text);
    if (!parsed || parsed->has_userinfo() || parsed->has_port()) return std::nullopt;
    return normalised(parsed->host_address());
}

bool isWithinSite(std::string_view host, std::string_view site) {
    if (!host.ends_with(site)) return false;
    return host.size() == site.size() || host[host.size() - site.size() - 1] == '.';
}

}  // namespace varnelo::record_match
