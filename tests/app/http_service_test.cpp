#include "app/http_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/raw_http.h"

namespace varnelo::app {
namespace {

class SilentLog : public log::EventLog {
public:
    void write(log::Severity, std::string_view, const std::source_location&) override {}
};

// The service program ends the process right after halt(): whatever of the
// server is still running then is torn down by the system mid-way, which
// under Wine has killed or faulted the process after a clean stop.
TEST(HttpService, HaltReturnsOnceTheServerAndItsThreadsAreGone) {
    // A few rounds: either the halting thread or the serving one may be the
    // last owner of the stopped server.
    for (int round = 0; round < 20; ++round) {
        SilentLog log;
        log::LogOutput output;
        auto router = std::make_shared<http::Router>();
        router->add("GET", "/ping", {[](http::RequestContext& ctx) { ctx.text(200, "text/plain", "pong"); }});
        const std::weak_ptr<const http::Router> routerInUse = router;
        HttpService service(
            HttpService::Hooks{
                .buildRouter = [router]() mutable -> std::shared_ptr<const http::Router> { return std::move(router); },
                .port = [] { return std::string("0"); },
                .onFailed = [](const std::string& failure) { ADD_FAILURE() << failure; },
            },
            log, output);
        router.reset();
        std::thread serving([&service] { service.startHttpServer(service.currentTicket()); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.listeningPort() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::uint16_t port = service.listeningPort();
        ASSERT_NE(port, 0);
        // A kept-alive connection, idle at the stop, and one request answered.
        testing::Connection idle(port);
        idle.send("GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_NE(idle.readReply().find("pong"), std::string::npos);

        service.halt();
        EXPECT_TRUE(routerInUse.expired()) << "round " << round << ": the stopped server outlived halt()";
        EXPECT_EQ(idle.readReply(), "");
        serving.join();
    }
}

}  // namespace
}  // namespace varnelo::app
