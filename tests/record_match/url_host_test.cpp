/*
 * Tables of inputs and expected results pin down three functions: urlHost takes the host out of a
 * whole URL, siteHost accepts text that is a host and nothing else, and isWithinSite compares two
 * such hosts. Each loop streams the input, so a failure names its row.
 */
#include "record_match/url_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnelo::record_match {
namespace {

// Expected hosts are lower case, without a final dot, IPv6 brackets, user info or port, and with
// escapes decoded: www%2Droot becomes www-root. A bad escape costs the result when it sits in the
// host, not when it comes later.
TEST(UrlHost, IsTheHostAsBoostUrlReadsIt) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://Img.Example.COM/a.jpg", "img.example.com"},
        {"https://img.example.com./a.jpg", "img.example.com"},
        {"http://user:pw@cdn.example.org:8080/x?y#z", "cdn.example.org"},
        {"http://[2001:DB8::1]/x", "2001:db8::1"},
        {"http://192.168.1.2/x", "192.168.1.2"},
        {"https://www%2Droot.example.com/", "www-root.example.com"},
        {"https://cdn.example.com/50%_off.png?q=%zz", "cdn.example.com"},  // not valid after the host
        {"https://bad%zz.example.com/", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"file:///home/me/a.jpg", std::nullopt},
        {"/relative/a.jpg", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

// What urlHost strips, such as a port, user info or a path, makes siteHost refuse the text.
TEST(UrlHost, SiteIsABareHost) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Example.com", "example.com"},
        {"example.com.", "example.com"},
        {"[::1]", "::1"},
        {"example.com:443", std::nullopt},
        {"me@example.com", std::nullopt},
        {"https://example.com", std::nullopt},
        {"example.com/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, site] : cases) EXPECT_EQ(siteHost(text), site) << text;
}

// A subdomain needs a dot before the site's name, which notexample.com lacks.
TEST(UrlHost, SiteHoldsItselfAndItsSubdomainsOnly) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"example.com", "example.com", true},
        {"img.example.com", "example.com", true},
        {"a.b.example.com", "example.com", true},
        {"notexample.com", "example.com", false},
        {"example.com.evil.org", "example.com", false},
        {"example.com", "img.example.com", false},
        {"com", "example.com", false},
    };
    for (const auto& [host, site, within] : cases) EXPECT_EQ(isWithinSite(host, site), within) << host << " " << site;
}

}  // namespace
}  // namespace varnelo::record_match
