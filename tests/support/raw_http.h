#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varnelo::testing {

// Sends `request` as bytes to 127.0.0.1:`port` and returns the raw reply: the
// head and as many body bytes as its Content-Length names (everything up to
// the close when it names none). Throws on connection failure.
std::string exchange(std::uint16_t port, const std::string& request);

// A connected loopback socket, closed with the object.
class Connection {
public:
    explicit Connection(std::uint16_t port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(const std::string& bytes);
    // One whole reply, as exchange() reads it; empty when the peer closed first.
    std::string readReply();
    // Closes with a reset instead of an orderly close.
    void reset();

private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    std::string pending_;
};

}  // namespace varnelo::testing
