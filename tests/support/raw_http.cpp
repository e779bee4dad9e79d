#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace varnelo::testing {

Connection::Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string Connection::readReply() {
    char buffer[65536];
    auto fill = [&]() {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    };
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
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
    if (head.find(" 100 Continue") != std::string::npos || head.find(" 204 ") != std::string::npos) length = 0;
    if (length == std::string::npos) {
        while (fill()) {
        }
        length = pending_.size() - headEnd;
    }
    while (pending_.size() < headEnd + length) {
        if (!fill()) break;
    }
    const std::string reply = pending_.substr(0, headEnd + length);
    pending_.erase(0, reply.size());
    return reply;
}

void Connection::reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
}

std::string exchange(std::uint16_t port, const std::string& request) {
    Connection connection(port);
    connection.send(request);
    return connection.readReply();
}

}  // namespace varnelo::testing
