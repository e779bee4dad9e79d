#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <string>

#include "http/request_context.h"

namespace varnelo::testing {

struct LocalReply {
    http::Response response;
    int sends = 0;
};

// Serves one request without a socket, as a connection's event loop would:
// `serve` runs it through handlers, steps that handlers hand back from other
// threads (a committed write, a lookup that waited) run on the calling
// thread, and the call returns once the reply is out.
inline LocalReply serveLocally(const http::Request& request, std::string path, std::string rawQuery,
                               const std::function<void(http::RequestContext&)>& serve) {
    boost::asio::io_context loop;
    const auto work = boost::asio::make_work_guard(loop);
    LocalReply reply;
    http::RequestContext ctx(
        request, std::move(path), std::move(rawQuery), "127.0.0.1",
        [&reply](http::Response& response, const http::SendDone& done) {
            reply.response = response;
            ++reply.sends;
            done({});
        },
        // Without a connection to keep serving, what is to wait is done as
        // soon as the reply is out.
        [&loop](std::function<void()> work, std::chrono::microseconds) { boost::asio::post(loop, std::move(work)); });
    serve(ctx);
    while (reply.sends == 0) loop.run_one();
    loop.poll();  // what the request left for later, such as ending a shared read
    return reply;
}

}  // namespace varnelo::testing
