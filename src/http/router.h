#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request_context.h"

namespace varnelo::http {

// What a path that misses a route of its method only by a trailing slash gets.
enum class TrailingSlash {
    Redirect,  // 301 for GET, 307 otherwise, to the route, without running any layer
    Exact,     // what any other miss gets
};

// Exact, case-sensitive routes on the decoded path, with request layers in
// front. A miss runs the layers, then the no-route handlers, and then answers
// 404 "404 page not found" if they wrote nothing.
class Router {
public:
    explicit Router(TrailingSlash trailingSlash = TrailingSlash::Redirect) : trailingSlash_(trailingSlash) {}

    // Adds a layer that runs, in order of addition, in front of the routes
    // added after it and in front of the not-found reply.
    void use(Handler layer);
    void add(std::string method, std::string path, std::vector<Handler> handlers);
    // Handlers that run behind the layers, ahead of the not-found reply.
    void noRoute(std::vector<Handler> handlers);

    void serve(RequestContext& ctx) const;

private:
    struct Route {
        std::string method;
        std::string path;
        std::vector<Handler> chain;
    };

    const Route* find(std::string_view method, std::string_view path) const;
    bool hasMethod(std::string_view method) const;
    static void redirect(RequestContext& ctx, const std::string& location);
    static void replyNotFound(RequestContext& ctx);

    void rebuildNotFoundChain();

    TrailingSlash trailingSlash_;
    std::vector<Handler> layers_;
    std::vector<Route> routes_;
    std::vector<Handler> noRoute_;
    std::vector<Handler> notFoundChain_{replyNotFound};
};

}  // namespace varnelo::http
