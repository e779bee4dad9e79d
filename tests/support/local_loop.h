#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <stdexcept>
#include <string>

#include "http/request_context.h"

namespace varnelo::testing {

struct LocalReply {
    http::Response response;
    int sends = 0;
};

// A connection without a socket, as a connection's event loop would carry it:
// steps that handlers hand back from other threads (a committed write, a
// lookup that waited) run on the thread that runs `loop`.
class LocalConnection final : public http::Connection {
public:
    explicit LocalConnection(boost::asio::io_context& loop) : loop_(loop) {}

    void send(http::Response& response, http::SendDone done) override {
        reply.response = response;
        ++reply.sends;
        done({});
    }
    std::shared_ptr<http::ReplyStream> openStream(http::Response&) override {
        throw std::logic_error("a stream needs a socket");
    }
    // Without a connection to keep serving, what is to wait is done as soon
    // as the reply is out.
    void post(std::function<void()> work, std::chrono::microseconds) override {
        boost::asio::post(loop_, std::move(work));
    }
    http::LoopLocals& locals() override { return locals_; }

    LocalReply reply;

private:
    boost::asio::io_context& loop_;
    http::LoopLocals locals_;
};

// Serves one request without a socket: `serve` runs it through handlers, and
// the call returns once the reply is out and what the request left for later
// (such as ending a shared read) has run.
inline LocalReply serveLocally(const http::Request& request, std::string path, std::string rawQuery,
                               const std::function<void(http::RequestContext&)>& serve) {
    boost::asio::io_context loop;
    const auto work = boost::asio::make_work_guard(loop);
    LocalConnection connection(loop);
    http::RequestContext ctx(request, std::move(path), std::move(rawQuery), "127.0.0.1", connection);
    serve(ctx);
    while (connection.reply.sends == 0) loop.run_one();
    loop.poll();
    return connection.reply;
}

}  // namespace varnelo::testing
