#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/server.h"
#include "log/event_log.h"
#include "log/log_output.h"

namespace varnelo::app {

// The HTTP server's life: started, stopped, restarted and failed servers,
// with overlapping starts and stops settled by tickets.
class HttpService {
public:
    struct Hooks {
        // A new router for each server.
        std::function<std::shared_ptr<const http::Router>()> buildRouter;
        // The port to listen on, read when a server starts.
        std::function<std::string()> port;
        // Serving ended by a failure, with the failure's text.
        std::function<void(const std::string& failure)> onFailed;
    };

    HttpService(Hooks hooks, log::EventLog& log, log::LogOutput& output);
    // Servers whose stop ran out of time are cut off for good.
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Every start and stop request takes a new ticket; a start whose ticket
    // is no longer the newest when it gets to run was overtaken and does
    // nothing.
    std::uint64_t takeTicket() { return ++ticket_; }
    std::uint64_t currentTicket() const { return ticket_.load(); }

    // Serves on the calling thread until the server is stopped or fails,
    // unless a later start or stop request took a newer ticket meanwhile.
    void startHttpServer(std::uint64_t ticket);
    // Stops gracefully, waiting up to 2 seconds for busy requests.
    void stopHttpServer();
    // Stops for the rest of the run; a start still on its way is dropped.
    // Returns once the server and its threads are gone, unless its stop ran
    // out of time: a busy server then finishes its requests on its own.
    void halt();
    // The port the current server listens on, 0 when none.
    std::uint16_t listeningPort() const;

private:
    void stopLocked();

    Hooks hooks_;
    log::EventLog& log_;
    log::LogOutput& output_;
    mutable std::mutex mutex_;  // guards server_, serving_ and every change of them
    std::shared_ptr<http::Server> server_;
    // startHttpServer() calls that hold a server, and their end.
    int serving_ = 0;
    std::condition_variable servingEnded_;
    // Servers whose stop ran out of time while requests were still busy; they
    // finish on their own.
    std::vector<std::shared_ptr<http::Server>> stoppedBusy_;
    std::atomic<std::uint64_t> ticket_{0};
};

}  // namespace varnelo::app
