/*
 * Opens loopback listeners and keeps a chain of accepts going on each. bind() comes first and
 * fills listeners_; acceptAll() then stores the callback and starts one accept per listener, and
 * each completion starts the next, directly or after a timed pause on error. close() breaks the
 * chain by closing the acceptors and cancelling the timers. The callbacks hold references into
 * listeners_, so its elements must outlive them.
 */
#include "http/listener.h"

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "http/access_log_line.h"
#include "platform/listener_socket.h"
#include "text/ascii_case.h"

namespace varnelo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using text::lowercaseFirst;

namespace {

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "80x" stops before the end, and "65536" parses but is out of
    // range for a port.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                           : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

Result<std::uint16_t> Listeners::bind(std::string_view port, bool ipv6) {
    const auto requested = parsePort(port);
    if (!requested) return Failure{fmt::format("listen tcp: address :{}: invalid port", port)};

    // The system's code tells a missing IPv6 loopback from a taken port.
    struct ListenFailure {
        error_code code;
        std::string message;
    };
    auto listenOn = [this](const asio::ip::address& address, std::uint16_t portNumber) -> Result<void, ListenFailure> {
        // Added first because the acceptor is opened in place; a failure reported below takes the
        // entry off again, so a failed attempt leaves no listener behind.
        Listener& listener = listeners_.emplace_back(loops_.first().io);
        const tcp::endpoint endpoint(address, portNumber);
        const char* step = "socket";
        error_code ec;
        listener.acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            if (address.is_v6()) listener.acceptor.set_option(asio::ip::v6_only(true), ec);
            platform::claimListeningAddress(listener.acceptor, ec);
            step = "bind";
            listener.acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            step = "listen";
            listener.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            listeners_.pop_back();
            return ListenFailure{
                ec, fmt::format("listen tcp {}: {}: {}", endpointText(endpoint), step, lowercaseFirst(ec.message()))};
        }
        return {};
    };

    const auto ipv4 = listenOn(asio::ip::address_v4::loopback(), *requested);
    if (!ipv4) return Failure{ipv4.error().message};
    // With a requested port of 0 the system has picked one by now, and the IPv6 listener must use
    // the same.
    const std::uint16_t bound = listeners_.front().acceptor.local_endpoint().port();
    if (!ipv6) return bound;
    const auto onIpv6 = listenOn(asio::ip::address_v6::loopback(), bound);
    if (onIpv6) return bound;
    // A machine without IPv6 loopback is served on IPv4 alone; an ephemeral
    // port that happens to be taken on IPv6 is not worth failing for either.
    const error_code ec = onIpv6.error().code;
    const bool ipv6Missing = ec == boost::system::errc::address_not_available ||
                             ec == asio::error::address_family_not_supported || *requested == 0;
    if (ipv6Missing) return bound;
    // The IPv4 listener is already open here; clearing the list closes it, so a failed bind leaves
    // no port taken.
    listeners_.clear();
    return Failure{onIpv6.error().message};
}

void Listeners::acceptAll(Accepted accepted) {
    accepted_ = std::move(accepted);
    for (Listener& listener : listeners_) accept(listener);
}

void Listeners::accept(Listener& listener) {
    EventLoop& loop = loops_.nextInTurn();
    // The new socket is tied to the chosen loop's io_context, while this callback runs on the
    // acceptor's, so accepted_ is called on the accepting loop whichever loop is to serve.
    listener.acceptor.async_accept(loop.io, [this, &listener, &loop](error_code ec, Socket socket) {
        // An accept may have completed just before close() and still be queued; the is_open() test
        // stops it from carrying the chain on.
        if (!listener.acceptor.is_open() || ec == asio::error::operation_aborted) return;
        if (ec) return retryLater(listener, ec);
        listener.delay = std::chrono::milliseconds(0);
        accepted_(loop, std::move(socket));
        accept(listener);
    });
}

void Listeners::retryLater(Listener& listener, const error_code& ec) {
    // The pause doubles from 5 ms: 5, 10, 20 and so on to 640, then 1000, where it stays until an
    // accept succeeds and sets it back to 0.
    listener.delay =
        std::min(std::max(listener.delay * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
    if (errorLog_) {
        errorLog_(fmt::format("http: Accept error: {}; retrying in {}", lowercaseFirst(ec.message()),
                              formatDuration(listener.delay)));
    }
    listener.retry.expires_after(listener.delay);
    listener.retry.async_wait([this, &listener](error_code waitError) {
        if (!waitError) accept(listener);
    });
}

void Listeners::close() {
    for (Listener& listener : listeners_) {
        error_code ignored;
        listener.acceptor.close(ignored);
        listener.retry.cancel();
    }
}

}  // namespace varnelo::http
