#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request_context.h"

namespace varnelo::http {

// Exact, case-sensitive routes on the decoded path, with request layers in
// front. A path that misses a route of its method only by a trailing slash is
// redirected (301 for GET, 307 otherwise) without running any layer; every
// other miss runs the layers and then answers 404 "404 page not found".
class Router {
public:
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

    std::vector<Handler> layers_;
    std::vector<Route> routes_;
    std::vector<Handler> noRoute_;
    std::vector<Handler> notFoundChain_{replyNotFound};
};

}  // namespace varnelo::http
