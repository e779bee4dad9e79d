/*
 * Decides for each request whether its caller may go on, and answers the ones that may not. The
 * handler collects the caller's headers and has them judged first by Origin, then, if there is
 * none, by the Sec-Fetch headers. A refusal passes through a limiter that decides only about the
 * log line; the 403 and the abort follow either way. The limiter's map is shared between requests
 * and guarded by its mutex.
 */
#include "service/caller_rule.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "text/ascii_case.h"

namespace varnelo::service {
namespace {

using text::equalsIgnoringAsciiCase;

bool isExtensionOrigin(std::string_view origin) {
    constexpr std::array<std::string_view, 3> kSchemes = {"chrome-extension", "moz-extension", "safari-web-extension"};
    const auto schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd + 3 == origin.size()) return false;
    const std::string_view scheme = origin.substr(0, schemeEnd);
    return std::ranges::any_of(kSchemes,
                               [&](std::string_view known) { return equalsIgnoringAsciiCase(scheme, known); });
}

bool isCrossSite(std::string_view secFetchSite) {
    return equalsIgnoringAsciiCase(secFetchSite, "cross-site") || equalsIgnoringAsciiCase(secFetchSite, "same-site");
}

// Remembers when each refusal was last logged. Bounded: what a flood of
// distinct origins would add beyond the bound goes unlogged for the minute.
class RefusalLogLimit {
public:
    bool shouldLog(std::string_view origin, std::string_view route) {
        const auto now = std::chrono::steady_clock::now();
        std::string key;
        key.reserve(origin.size() + route.size() + 1);
        // The separator keeps pairs apart: without it, "ab" with "c" and "a" with "bc" would share
        // one key.
        key.append(origin).append(1, '\n').append(route);
        std::lock_guard lock(mutex_);
        if (const auto it = lastLogged_.find(key); it != lastLogged_.end()) {
            // The stored time is left alone here. Renewing it on each repeat would keep a steady
            // stream of refusals silent after its first line, instead of logging it again once the
            // minute is over.
            if (now - it->second < kWindow) return false;
            it->second = now;
            return true;
        }
        if (lastLogged_.size() >= kMaxEntries) {
            // Expired entries are swept only when the map is full. Forgetting them loses nothing,
            // since they would be logged again anyway; if none has expired, the new refusal goes
            // unlogged and the map does not grow.
            std::erase_if(lastLogged_, [&](const auto& entry) { return now - entry.second >= kWindow; });
            if (lastLogged_.size() >= kMaxEntries) return false;
        }
        lastLogged_.emplace(std::move(key), now);
        return true;
    }

private:
    static constexpr auto kWindow = std::chrono::minutes(1);
    static constexpr std::size_t kMaxEntries = 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastLogged_;
};

}  // namespace

bool AllowedOrigins::matches(std::string_view origin) const {
    return std::ranges::any_of(entries_, [origin](std::string_view entry) {
        if (entry.ends_with('*')) {
            // For "*" alone this leaves an empty prefix, which every origin starts with.
            entry.remove_suffix(1);
            return origin.size() >= entry.size() && equalsIgnoringAsciiCase(origin.substr(0, entry.size()), entry);
        }
        return equalsIgnoringAsciiCase(origin, entry);
    });
}

bool isAllowedCaller(const CallerHeaders& headers, const AllowedOrigins& allowed) {
    if (headers.origins.size() > 1) return false;
    if (headers.origins.size() == 1) {
        const std::string_view origin = headers.origins.front();
        return isExtensionOrigin(origin) || allowed.matches(origin);
    }
    // A missing Sec-Fetch-Site passes, as do values such as "same-origin" and "none". Past this
    // line the request is known to be cross-site or same-site, and a missing mode then counts as a
    // refusal.
    if (!headers.secFetchSite || !isCrossSite(*headers.secFetchSite)) return true;
    return headers.secFetchMode && equalsIgnoringAsciiCase(*headers.secFetchMode, "cors");
}

http::Handler callerRule(AllowedOrigins allowed, log::EventLog& log) {
    // The limiter holds a mutex and cannot be copied, so it sits behind a shared_ptr: copies of
    // the handler share one limiter and one count of the minute. `log` is held by reference and
    // must outlive them all.
    return
        [allowed = std::move(allowed), &log, limit = std::make_shared<RefusalLogLimit>()](http::RequestContext& ctx) {
            const CallerHeaders headers{
                .origins = ctx.headerValues("Origin"),
                .secFetchSite = ctx.header("Sec-Fetch-Site"),
                .secFetchMode = ctx.header("Sec-Fetch-Mode"),
            };
            if (isAllowedCaller(headers, allowed)) return;
            const std::string_view origin = headers.origins.empty() ? std::string_view() : headers.origins.front();
            if (limit->shouldLog(origin, ctx.path())) {
                log::logError(log, "Refused cross-site request for {} from {}", ctx.path(),
                              origin.empty() ? "a web page" : origin);
            }
            ctx.json(403, {{"error", std::string("cross_site_request")}});
            ctx.abort();
        };
}

}  // namespace varnelo::service
