#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_context.h"
#include "log/event_log.h"

namespace varnelo::service {

// Web origins the user lets through besides the extension's own: each entry
// is an exact origin, or a prefix when it ends in "*" ("*" alone is every
// origin). Letters match without regard to case, as origins do.
class AllowedOrigins {
public:
    explicit AllowedOrigins(std::vector<std::string> entries = {}) : entries_(std::move(entries)) {}
    bool matches(std::string_view origin) const;

private:
    std::vector<std::string> entries_;
};

// The headers that tell who made a request.
struct CallerHeaders {
    std::vector<std::string_view> origins = {};  // every Origin header, in order
    std::optional<std::string_view> secFetchSite = {};
    std::optional<std::string_view> secFetchMode = {};
};

// Whether the request comes from the extension or the user's own programs
// rather than from a web page:
//   - an Origin of a browser extension (chrome-extension, moz-extension,
//     safari-web-extension) or one that `allowed` matches passes; any other
//     Origin, and more than one, is refused;
//   - without Origin, a request passes unless its Sec-Fetch-Site says
//     "cross-site" or "same-site" with a mode other than "cors": a page can
//     make a cors request only with its Origin, so such a request comes
//     from a privileged extension context, while a page's images, scripts,
//     frames, links and forms carry no Origin and are refused.
bool isAllowedCaller(const CallerHeaders& headers, const AllowedOrigins& allowed);

// Request layer in front of every route: a refused request gets 403
// {"error":"cross_site_request"} and goes no further. Refusals are logged
// once a minute per origin and route, so that a page cannot flood the log.
http::Handler callerRule(AllowedOrigins allowed, log::EventLog& log);

}  // namespace varnelo::service
