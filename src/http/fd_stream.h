/*
 * Turns a buffer sequence into a recvmsg or sendmsg call on a blocking descriptor, and the result
 * into a byte count plus an error code. Both directions share transfer(); the overloads without an
 * error code wrap the others and throw. A call may move fewer bytes than the buffers hold, so the
 * caller has to loop for the rest.
 */
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>

namespace varnelo::http {

// A blocking stream over a connected socket descriptor, for Beast's
// synchronous reads and writes. Owning the bare descriptor lets another
// thread wake a blocked read with shutdown(2) when the server stops.
class FdStream {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    ~FdStream() { ::close(fd_); }
    // A copy would close the same number a second time, by when the system may have given it to
    // another socket.
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    int fd() const { return fd_; }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        return transfer(buffers, ec, [this](msghdr& message) { return ::recvmsg(fd_, &message, 0); }, true);
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        // MSG_NOSIGNAL: a client that went away is an error value, not SIGPIPE.
        return transfer(buffers, ec, [this](msghdr& message) { return ::sendmsg(fd_, &message, MSG_NOSIGNAL); },
                        false);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    template <class Buffers, class Call>
    static std::size_t transfer(const Buffers& buffers, boost::system::error_code& ec, Call call, bool reading) {
        // Buffers past the sixteenth non-empty one wait for a later call; the count returned tells
        // the caller how far this one got.
        std::array<iovec, 16> vectors{};
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < vectors.size(); ++it) {
            const auto buffer = *it;
            if (buffer.size() == 0) continue;
            vectors[count].iov_base = const_cast<void*>(static_cast<const void*>(buffer.data()));
            vectors[count].iov_len = buffer.size();
            ++count;
        }
        ec = {};
        // Nothing to move counts as success; a recvmsg with no room could return 0 and be taken
        // for end of stream below.
        if (count == 0) return 0;
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        for (;;) {
            const ssize_t n = call(message);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0 && reading) {
                ec = boost::asio::error::eof;
                return 0;
            }
            // A signal interrupted the call before any byte moved, so it is repeated with the same
            // vectors.
            if (n < 0 && errno == EINTR) continue;
            // A send that returns 0 sets no errno, so EIO is reported for it; a negative result
            // carries its own.
            ec = boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
            return 0;
        }
    }

    int fd_;
};

}  // namespace varnelo::http
