/*
 * Talks to a local server over a blocking socket and cuts its byte stream into single replies.
 * Bytes read beyond one reply wait in pending_ for the next readReply(), so several replies can be
 * read in turn from one connection.
 */
#include "support/raw_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <stdexcept>

namespace varnelo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The socket is built on io, so io must be declared first and destroyed last.
struct Connection::Socket {
    asio::io_context io;
    tcp::socket socket{io};
};

Connection::Connection(std::uint16_t port) : socket_(std::make_unique<Socket>()) {
    boost::system::error_code ec;
    socket_->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) throw std::runtime_error("connect failed: " + ec.message());
}

Connection::~Connection() = default;

void Connection::send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_->socket, asio::buffer(bytes), ec);
    if (ec) throw std::runtime_error("send failed: " + ec.message());
}

std::string Connection::readReply() {
    char buffer[65536];
    // Adds whatever one read brings to pending_; false means that the peer closed or the read
    // failed.
    auto fill = [&]() {
        boost::system::error_code ec;
        const std::size_t n = socket_->socket.read_some(asio::buffer(buffer), ec);
        if (n > 0) pending_.append(buffer, n);
        return !ec && n > 0;
    };
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        // The stream ended before a full head arrived: hand over what there is, possibly nothing,
        // and leave pending_ empty.
        if (!fill()) {
            std::string rest;
            rest.swap(pending_);
            return rest;
        }
    }
    headEnd += 4;
    const std::string head = pending_.substr(0, headEnd);
    std::size_t length = std::string::npos;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
        const auto at = head.find(name);
        if (at != std::string::npos) length = std::stoul(head.substr(at + std::strlen(name)));
    }
    // These replies have no body, so without this a missing length would mean reading until the
    // close.
    if (head.find(" 100 Continue") != std::string::npos || head.find(" 204 ") != std::string::npos) length = 0;
    if (length == std::string::npos) {
        while (fill()) {
        }
        length = pending_.size() - headEnd;
    }
    while (pending_.size() < headEnd + length) {
        if (!fill()) break;
    }
    // With a 40-byte head, a length of 5 and 60 bytes pending, 45 are returned and 15 stay for the
    // next call.
    const std::string reply = pending_.substr(0, headEnd + length);
    pending_.erase(0, reply.size());
    return reply;
}

void Connection::reset() {
    boost::system::error_code ignored;
    // Lingering for zero seconds makes close() drop unsent data and send a reset.
    socket_->socket.set_option(tcp::socket::linger(true, 0), ignored);
    socket_->socket.close(ignored);
}

std::string exchange(std::uint16_t port, const std::string& request) {
    Connection connection(port);
    connection.send(request);
    return connection.readReply();
}

}  // namespace varnelo::testing
