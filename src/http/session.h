#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "http/connection.h"
#include "http/listener.h"
#include "http/request_context.h"
#include "http/request_target.h"
#include "http/router.h"

namespace varnelo::http {

class Session;

// The server a connection belongs to, as the connection sees it.
class SessionOwner {
public:
    virtual ~SessionOwner() = default;
    virtual const Router& router() const = 0;
    virtual std::size_t headerLimit() const = 0;
    virtual std::size_t bodyLimit() const = 0;
    // The server stops: no connection is kept alive after its reply.
    virtual bool closing() const = 0;
    // On the connection's loop, once what it left queued there has run.
    virtual void ended(Session& session) = 0;
};

// One connection: reads a request with Beast's parser, hands it to the
// router, sends the reply, and waits for the next; or, once a handler opened
// a stream, sends what the stream is given until the client goes. Everything
// it does runs on its loop's thread.
class Session final : public Connection, public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<SessionOwner> owner, EventLoop& loop, Socket socket, std::string client, std::string local,
            std::string remote);

    void start() { awaitRequest(); }
    // The server's stop: an idle connection closes, and so does a stream,
    // which is never done; a busy one finishes first.
    void closeIfIdle();
    // Cuts the connection, busy or not.
    void cut();
    EventLoop& loop() { return loop_; }

    std::list<std::weak_ptr<Session>>::iterator entry;  // in the server's list

    // Connection
    void send(Response& response, SendDone done) override;
    std::shared_ptr<ReplyStream> openStream(Response& head) override;
    void post(std::function<void()> work, std::chrono::microseconds delay) override;
    LoopLocals& locals() override { return loop_.locals; }

private:
    class Stream;

    void awaitRequest();
    void readRequest();
    void onHeader(boost::system::error_code ec);
    void readBody();
    bool expectsContinue() const;
    // A request that goes no further: the server answers it itself, or closes.
    void refuse(boost::system::error_code ec);
    void onRequest();
    Result<void> outcome(boost::system::error_code ec) const;
    void afterReply(boost::system::error_code ec);
    // The server's own answer to a request it cannot hand to the router.
    void replyPlain(boost::beast::http::status status);
    void writeStreamed(std::string text);
    void writeNextStreamed();
    void end();

    std::shared_ptr<SessionOwner> owner_;
    EventLoop& loop_;
    Socket socket_;
    const std::string client_;
    const std::string local_;
    const std::string remote_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    Request request_;
    std::optional<RequestContext> ctx_;
    // The session holds itself from a request to its reply: a deferred reply
    // comes back to it while no read or write keeps it.
    std::shared_ptr<Session> serving_;
    bool idle_ = false;
    bool keepAlive_ = false;
    bool ended_ = false;

    // Once the connection carries a stream.
    bool streaming_ = false;
    std::deque<std::string> streamed_;
    std::function<void()> streamClosed_;
    std::array<char, 256> unread_{};
};

}  // namespace varnelo::http
