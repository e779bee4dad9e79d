#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/loop_locals.h"
#include "result/result.h"

namespace varnelo::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Told once a reply is out, or why sending it failed.
using SendDone = std::function<void(Result<void> sent)>;

// The body of a reply that goes on after its head for as long as the client
// stays (Server-Sent Events).
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    // Sends `text` after what was sent before; from any thread. What is sent
    // after the client went is dropped.
    virtual void send(std::string text) = 0;
    // Runs `closed` on the connection's thread once the client has gone or the
    // server ended the connection. Called on that thread, in the handler.
    virtual void whenClosed(std::function<void()> closed) = 0;
};

// What a request needs of the connection that carries it. Everything but
// ReplyStream::send is called on the connection's own thread.
class Connection {
public:
    virtual ~Connection() = default;
    // Starts sending a finished reply and calls `done` once it is out.
    virtual void send(Response& response, SendDone done) = 0;
    // Sends `head` (status and fields, no length) and hands the connection
    // over to the stream that follows it.
    virtual std::shared_ptr<ReplyStream> openStream(Response& head) = 0;
    // Runs `work` on the connection's thread, once what is ready there now
    // has been handled, and not before `delay` has passed.
    virtual void post(std::function<void()> work, std::chrono::microseconds delay) = 0;
    // What handlers keep on the event loop that serves the connection.
    virtual LoopLocals& locals() = 0;
};

}  // namespace varnelo::http
