#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "http/event_loops.h"
#include "result/result.h"

namespace varnelo::http {

using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// The listening sockets of a server, on the loopback addresses only, and the
// accepts on them. Everything but bind runs on the loop that accepts.
class Listeners {
public:
    using ErrorLog = std::function<void(std::string_view message)>;
    // A new connection, with the loop that is to serve it.
    using Accepted = std::function<void(EventLoop& loop, Socket socket)>;

    Listeners(EventLoops& loops, ErrorLog errorLog) : loops_(loops), errorLog_(std::move(errorLog)) {}

    // Listens at `port` (decimal; "0" takes any free port) on 127.0.0.1 and,
    // with `ipv6` and where the machine has it, on [::1] at the same port.
    // Gives the port, or what went wrong, e.g.
    // "listen tcp 127.0.0.1:8899: bind: address already in use".
    Result<std::uint16_t> bind(std::string_view port, bool ipv6);
    // Accepts on every listener, handing the connections to the loops in turn.
    void acceptAll(Accepted accepted);
    void close();

private:
    struct Listener {
        explicit Listener(boost::asio::io_context& io) : acceptor(io), retry(io) {}
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::steady_timer retry;
        std::chrono::milliseconds delay{0};
    };

    void accept(Listener& listener);
    // Out of descriptors and the like: pause, then try again.
    void retryLater(Listener& listener, const boost::system::error_code& ec);

    EventLoops& loops_;
    ErrorLog errorLog_;
    Accepted accepted_;
    std::list<Listener> listeners_;
};

// "127.0.0.1:8899", "[::1]:8899".
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace varnelo::http
