/*
 * Builds a request layer that lets two headers decide whether the rest of the chain runs. Origin
 * decides alone when it is present; Sec-Fetch-Site counts only without it, and a request with
 * neither header passes. The layer holds the log by reference, so the log must outlive it.
 */
#include "actions/cross_site_guard.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace varnelo::actions {

namespace {

bool isExtensionOrigin(std::string_view origin) {
    constexpr std::array<std::string_view, 3> kSchemes = {"chrome-extension", "moz-extension",
                                                          "safari-web-extension"};
    const auto schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd + 3 == origin.size()) return false;
    const std::string_view scheme = origin.substr(0, schemeEnd);
    return std::ranges::any_of(kSchemes, [&](std::string_view known) {
        return boost::beast::iequals(scheme, known);
    });
}

// A browser marks every request a web page makes with one of these; only the
// user's own navigation and privileged extension fetches say "none".
bool isFromWebPage(std::string_view secFetchSite) {
    constexpr std::array<std::string_view, 3> kPageSites = {"cross-site", "same-site", "same-origin"};
    return std::ranges::any_of(kPageSites, [&](std::string_view site) {
        return boost::beast::iequals(secFetchSite, site);
    });
}

bool isRefused(const http::RequestContext& ctx) {
    // Returning here lets an extension through even when Sec-Fetch-Site says "cross-site".
    if (const auto origin = ctx.header("Origin")) return !isExtensionOrigin(*origin);
    const auto site = ctx.header("Sec-Fetch-Site");
    return site && isFromWebPage(*site);
}

}  // namespace

http::Handler crossSiteGuard(log::EventLog& log) {
    return [&log](http::RequestContext& ctx) {
        if (!isRefused(ctx)) {
            ctx.next();
            return;
        }
        log::logError(log, "Refused cross-site request for {}", ctx.path());
        ctx.json(403, {{"error", std::string("cross_site_request")}});
        ctx.abort();
    };
}

}  // namespace varnelo::actions
