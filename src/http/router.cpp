/*
 * Matches a request's method and decoded path against the registered routes and runs one chain of
 * handlers for it. The chains are put together at registration, so serve() only looks one up and
 * runs it. A miss is first tried with its trailing slash toggled, which can end in a redirect, and
 * otherwise goes to the not-found chain. serve() reads the routes and that chain without a lock,
 * so registration has to be over before requests are served.
 */
#include "http/router.h"

#include <boost/beast/http/field.hpp>

#include "http/request_target.h"
#include "text/escape.h"
#include "text/percent_encoding.h"

namespace varnelo::http {
namespace {

// Keeps only letters, digits, "/" and "-" of a cleaned prefix and folds runs
// of "/", so a forwarded prefix can never smuggle a scheme or host into the
// Location header.
std::string safePrefix(std::string_view header) {
    const std::string cleaned = cleanUrlPath(header);
    if (cleaned == ".") return {};
    std::string out;
    for (const char c : cleaned) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
        // Dropping a character can bring two slashes together, so runs are folded here again:
        // "/:/x" gives "/x". Dots go as well: "/v1.2" gives "/v12".
        if (!keep || (c == '/' && !out.empty() && out.back() == '/')) continue;
        out += c;
    }
    return out;
}

}  // namespace

void Router::replyNotFound(RequestContext& ctx) {
    // serve() sets 404 before the chain runs, so another status here means that a layer or
    // no-route handler chose its own, and it is left alone.
    if (!ctx.replied() && ctx.status() == 404) ctx.text(404, "text/plain", "404 page not found");
}

void Router::use(Handler layer) {
    layers_.push_back(std::move(layer));
    rebuildNotFoundChain();
}

void Router::noRoute(std::vector<Handler> handlers) {
    noRoute_ = std::move(handlers);
    rebuildNotFoundChain();
}

void Router::rebuildNotFoundChain() {
    // Built anew each time, because a later layer belongs ahead of the no-route handlers and
    // replyNotFound has to stay last.
    notFoundChain_ = layers_;
    notFoundChain_.insert(notFoundChain_.end(), noRoute_.begin(), noRoute_.end());
    notFoundChain_.push_back(replyNotFound);
}

void Router::add(std::string method, std::string path, std::vector<Handler> handlers) {
    // A copy of the layers as they are now, which is why a later use() does not reach this route.
    std::vector<Handler> chain = layers_;
    chain.insert(chain.end(), handlers.begin(), handlers.end());
    routes_.push_back(Route{std::move(method), std::move(path), std::move(chain)});
}

const Router::Route* Router::find(std::string_view method, std::string_view path) const {
    // The earliest of duplicate routes wins. The returned pointer holds until the next add(),
    // which can move the routes.
    for (const Route& route : routes_) {
        if (route.method == method && route.path == path) return &route;
    }
    return nullptr;
}

bool Router::hasMethod(std::string_view method) const {
    for (const Route& route : routes_) {
        if (route.method == method) return true;
    }
    return false;
}

void Router::serve(RequestContext& ctx) const {
    const std::string& path = ctx.path();
    if (const Route* route = find(ctx.method(), path)) {
        ctx.run(route->chain);
        ctx.finish();
        return;
    }
    if (trailingSlash_ == TrailingSlash::Redirect && ctx.method() != "CONNECT" && path != "/" &&
        hasMethod(ctx.method())) {
        const bool slashed = path.size() > 1 && path.back() == '/';
        const std::string toggled = slashed ? path.substr(0, path.size() - 1) : path + "/";
        if (find(ctx.method(), toggled) != nullptr) {
            std::string target = path;
            if (const auto prefix = ctx.header("X-Forwarded-Prefix")) {
                const std::string safe = safePrefix(*prefix);
                // With prefix "/api", path "/a" and a route "/a/", the target grows to "/api//a"
                // and then "/api//a/"; redirect() folds the double slash, so Location starts with
                // "/api/a/".
                if (!safe.empty()) target = safe + "/" + target;
            }
            target = slashed ? target.substr(0, target.size() - 1) : target + "/";
            redirect(ctx, target);
            ctx.finish();
            return;
        }
    }
    ctx.setStatus(404);
    ctx.run(notFoundChain_);
    ctx.finish();
}

void Router::redirect(RequestContext& ctx, const std::string& target) {
    std::string location = text::percentEncodePath(cleanUrlPath(target));
    if (!ctx.rawQuery().empty()) location += "?" + ctx.rawQuery();
    // A 307 makes the client repeat its method and body, which a 301 does not ensure.
    const bool get = ctx.method() == "GET";
    ctx.setHeader("Location", location);
    if (get) {
        ctx.text(301, "text/html; charset=utf-8",
                 "<a href=\"" + text::escapeHtml(location) + "\">Moved Permanently</a>.\n");
    } else {
        ctx.abortWithStatus(307);
    }
}

}  // namespace varnelo::http
