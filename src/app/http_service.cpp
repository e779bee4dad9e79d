#include "app/http_service.h"

#include <chrono>

namespace varnelo::app {
namespace {

constexpr auto kGracefulStopDeadline = std::chrono::seconds(2);

}  // namespace

HttpService::HttpService(Hooks hooks, log::EventLog& log, log::LogOutput& output)
    : hooks_(std::move(hooks)), log_(log), output_(output) {}

HttpService::~HttpService() {
    halt();
    // Connections of a stop that ran out of time still use their router; their
    // loops finish what is queued before what the router uses goes.
    for (const auto& server : stoppedBusy_) server->closeAll();
}

void HttpService::startHttpServer(std::uint64_t ticket) {
    auto router = hooks_.buildRouter();
    const std::string port = hooks_.port();
    std::shared_ptr<http::Server> server;
    {
        std::lock_guard lock(mutex_);
        if (ticket != ticket_.load()) return;  // a later start or stop overtook this one
        stopLocked();
        server = std::make_shared<http::Server>(
            std::move(router),
            http::ServerOptions{
                .port = port,
                .errorLog = [this](std::string_view message,
                                   const std::source_location& where) { output_.writeProgramLine(message, where); },
            });
        server_ = server;
        ++serving_;
    }
    log::logInfo(log_, "HTTP Service starting on :{}", port);
    const auto served = server->listenAndServe();
    // A stopped server's last owner joins its threads as it lets go.
    server.reset();
    {
        std::lock_guard lock(mutex_);
        --serving_;
    }
    servingEnded_.notify_all();
    if (!served) hooks_.onFailed(served.error().message);
}

void HttpService::stopHttpServer() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

void HttpService::stopLocked() {
    if (!server_) return;
    if (const auto stopped = server_->shutdown(kGracefulStopDeadline); !stopped) {
        log::logError(log_, "Server forced to shutdown: {}", stopped.error().message);
        stoppedBusy_.push_back(server_);
    }
    server_.reset();
    log::logInfo(log_, "HTTP Service stopped");
}

void HttpService::halt() {
    takeTicket();
    std::unique_lock lock(mutex_);
    stopLocked();
    // A stopped server's serving thread still owns it, and tears it down
    // after this stop: its loops' threads would still be ending when the
    // process does (which under Wine races the process's own teardown).
    servingEnded_.wait(lock, [this] { return serving_ == 0; });
}

std::uint16_t HttpService::listeningPort() const {
    std::lock_guard lock(mutex_);
    return server_ ? server_->boundPort() : 0;
}

}  // namespace varnelo::app
