#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "http/router.h"
#include "result/result.h"

namespace varnelo::http {

struct ServerOptions {
    // Decimal port; "0" takes any free port.
    std::string port;
    std::size_t headerLimit = 1024 * 1024;
    std::size_t bodyLimit = 32 * 1024 * 1024;
    // Also on [::1], where the machine has it, beside 127.0.0.1.
    bool ipv6 = true;
    // Event loops; 0 takes one per core.
    unsigned loops = 0;
    // Told the port once it is bound, before the first connection is accepted.
    std::function<void(std::uint16_t port)> onListening = {};
    // The server's own trouble (a failed accept, and its retry).
    std::function<void(std::string_view message, const std::source_location& where)> errorLog = {};
};

// Plain HTTP/1.1 on the loopback addresses only. Connections are served by a
// fixed set of event loops (EventLoops). Handlers run on the loop of their
// connection and must not block it: work that waits (on a database lock, a
// disk commit, another program) defers the reply (RequestContext::defer) and
// is done elsewhere. No read, write or idle time limits.
class Server {
public:
    Server(std::shared_ptr<const Router> router, ServerOptions options);
    // Stops as shutdown() does, then waits for the busy connections to finish.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and serves until shutdown() or a failure. Succeeds after
    // shutdown() (once the listeners are closed; connections still busy are
    // served on), else fails with what went wrong, e.g.
    // "listen tcp 127.0.0.1:8899: bind: address already in use".
    Result<void> listenAndServe();

    // Stops accepting at once, closes idle connections and waits until the
    // busy ones have finished and closed, at most `deadline`. Fails with
    // "context deadline exceeded" when they did not; they then finish on their
    // own. Returns at once for a server that never served or already failed.
    Result<void> shutdown(std::chrono::milliseconds deadline);

    // Cuts every connection, busy ones included, and waits until none is
    // served any more: afterwards nothing runs the router. A request whose
    // reply was deferred still finishes, but its reply goes nowhere.
    void closeAll();

    // The port listened on, once listening (useful with port "0").
    std::uint16_t boundPort() const;

    // Waits until the server listens or has ended; true when listening.
    bool waitUntilListening() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varnelo::http
