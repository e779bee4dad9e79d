#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "http/router.h"

namespace varnelo::http {

struct ServerOptions {
    // Decimal port; "0" takes any free port.
    std::string port;
    std::size_t headerLimit = 1024 * 1024;
    std::size_t bodyLimit = 32 * 1024 * 1024;
    // The server's own trouble (a failed accept, and its retry).
    std::function<void(std::string_view message, const std::source_location& where)> errorLog = {};
};

// Plain HTTP/1.1 on the loopback addresses only (127.0.0.1 and, where the
// machine has it, [::1]). Every connection is served on a thread of its own,
// so a request that waits (on a database lock, a slow disk) never holds up
// the others. No read, write or idle time limits.
class Server {
public:
    Server(std::shared_ptr<const Router> router, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and serves until shutdown() or a failure. Returns nothing after
    // shutdown(), else what failed, e.g.
    // "listen tcp 127.0.0.1:8899: bind: address already in use".
    std::optional<std::string> listenAndServe();

    // Stops accepting at once, closes idle connections and waits until the
    // busy ones have finished and closed, at most `deadline`. Returns
    // "context deadline exceeded" when they did not; they then finish on their
    // own. Returns at once for a server that never served or already failed.
    std::optional<std::string> shutdown(std::chrono::milliseconds deadline);

    // Cuts every connection, busy ones included, and waits until none is
    // served any more: afterwards nothing runs the router. A request already
    // in its handler still finishes, but its reply goes nowhere.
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
