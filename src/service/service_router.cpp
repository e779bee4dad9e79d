/*
 * Builds the router once and returns it as const, so routes and layers are fixed before the first
 * request. Requests for `/check` and `/record` fetch the store and are handled directly, while
 * `/open` and `/show` pass through `launchThread` because the desktop may keep them waiting. The
 * handlers keep references to the log and the launcher, not to `parts`, which ends with this call.
 */
#include "service/service_router.h"

#include "service/check_handler.h"
#include "service/file_handlers.h"
#include "service/record_handler.h"

namespace varnelo::service {

std::shared_ptr<const http::Router> buildServiceRouter(ServiceParts parts) {
    auto router = std::make_shared<http::Router>();
    router->use(http::accessLog(std::move(parts.accessLog)));
    router->use(http::recovery());
    router->use(http::corsMiddleware());

    log::EventLog& log = parts.log;
    // Host names other than our own mean a page on another site reaching us
    // through a name it resolves to this machine; the caller rule refuses
    // what any web page sends.
    const auto ownHostsOnly = http::allowHosts({"localhost", "127.0.0.1", "[::1]"}, [&log](std::string_view host) {
        log::logError(log, "Refused request for host {}", host);
    });
    const auto callersOnly = callerRule(std::move(parts.allowedOrigins), log);
    // Used for two routes, so `launchThread` is passed on without being moved from. The lambda
    // refers to the local `parts` and must stay inside this function.
    const auto offLoop = [&](http::Handler handler) { return http::offloaded(parts.launchThread, std::move(handler)); };
    // Both record routes copy this function and call it on each request, so a store that opens
    // after the router is built is found by the next request.
    auto store = std::move(parts.store);
    platform::Launcher& launcher = parts.launcher;

    router->add("GET", "/check", {callersOnly, ownHostsOnly, [store, &log](http::RequestContext& ctx) {
                                      handleCheck(ctx, store(), log);
                                  }});
    router->add("POST", "/record", {callersOnly, ownHostsOnly, [store, &log](http::RequestContext& ctx) {
                                        handleRecord(ctx, store(), log);
                                    }});
    router->add("GET", "/open", {callersOnly, ownHostsOnly, offLoop([&launcher, &log](http::RequestContext& ctx) {
                                     openFile(ctx, launcher, log);
                                 })});
    router->add("GET", "/show", {callersOnly, ownHostsOnly, offLoop([&launcher, &log](http::RequestContext& ctx) {
                                     showFolder(ctx, launcher, log);
                                 })});
    router->noRoute({ownHostsOnly});
    return router;
}

}  // namespace varnelo::service
