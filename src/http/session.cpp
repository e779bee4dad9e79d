/*
 * Carries one connection through its life on an event loop: wait for bytes, read a request, hand
 * it to the router, write the reply, then wait again or close. The handler of a pending operation
 * holds the session through `self`, and that keeps it alive; serving_ covers the time in which a
 * reply is owed and nothing is pending. A stream replaces this cycle with a queue of writes and
 * one read that notices the client leaving. Closing the socket makes pending operations fail,
 * which leads to end(), where the owner is told.
 */
#include "http/session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "text/ascii_case.h"

namespace varnelo::http {

namespace asio = boost::asio;
namespace beasthttp = boost::beast::http;
using boost::system::error_code;

namespace {

bool hasNoBody(unsigned status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

// What a handler holds of its connection once the reply became a stream.
class Session::Stream final : public ReplyStream {
public:
    explicit Stream(const std::shared_ptr<Session>& session)
        : session_(session), executor_(session->socket_.get_executor()) {}

    void send(std::string text) override {
        // The session's queue belongs to its loop, so the text is handed over there. The weak
        // pointer lets a handler keep the stream without keeping the connection; text for a
        // session that is gone is dropped.
        asio::post(executor_, [session = session_, text = std::move(text)]() mutable {
            if (auto live = session.lock()) live->writeStreamed(std::move(text));
        });
    }

    void whenClosed(std::function<void()> closed) override {
        const auto live = session_.lock();
        // Reads session members directly, so this has to be called on the connection's loop. If
        // the connection has already ended, the callback runs at once, as end() will not come
        // again.
        if (!live || live->ended_) return closed();
        live->streamClosed_ = std::move(closed);
    }

private:
    std::weak_ptr<Session> session_;
    asio::any_io_executor executor_;
};

Session::Session(std::shared_ptr<SessionOwner> owner, EventLoop& loop, Socket socket, std::string client,
                 std::string local, std::string remote)
    : owner_(std::move(owner)),
      loop_(loop),
      socket_(std::move(socket)),
      client_(std::move(client)),
      local_(std::move(local)),
      remote_(std::move(remote)) {}

void Session::awaitRequest() {
    ctx_.reset();
    serving_.reset();
    request_ = Request{};
    if (owner_->closing()) return end();
    idle_ = true;
    if (buffer_.size() > 0) {  // pipelined: the next request is here already
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
        return;
    }
    // An idle connection holds its socket and no buffer until bytes come.
    buffer_.shrink_to_fit();
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (ec) return self->end();
        self->readRequest();
    });
}

void Session::readRequest() {
    // A stop or cut may have closed the socket between the posting of this step and its run, as
    // idle_ is already true for a pipelined request.
    if (!socket_.is_open()) return end();
    // From here a stop counts the connection as busy, even if only part of a request has come.
    idle_ = false;
    // A Beast parser reads a single message, so each request gets a new one, and the limits have
    // to be set again.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_->headerLimit()));
    parser_->body_limit(owner_->bodyLimit());
    beasthttp::async_read_header(socket_, buffer_, *parser_,
                                 [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(error_code ec) {
    if (ec) return refuse(ec);
    // A request without a body is complete with its headers. Otherwise a client that sent "Expect:
    // 100-continue" may hold the body back until the interim reply is out.
    if (parser_->is_done()) return onRequest();
    if (!expectsContinue()) return readBody();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->end();
        self->readBody();
    });
}

void Session::readBody() {
    beasthttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->refuse(ec);
        self->onRequest();
    });
}

bool Session::expectsContinue() const {
    const auto expect = parser_->get().find(beasthttp::field::expect);
    return expect != parser_->get().end() && beasthttp::token_list(expect->value()).exists("100-continue");
}

void Session::refuse(error_code ec) {
    if (ec == beasthttp::error::header_limit) return replyPlain(beasthttp::status::request_header_fields_too_large);
    if (ec == beasthttp::error::body_limit) return replyPlain(beasthttp::status::payload_too_large);
    // Malformed requests are told so; a connection that broke or ended
    // between requests, or a body cut short, is closed.
    const bool malformed = ec.category() != boost::system::system_category() && ec != beasthttp::error::end_of_stream &&
                           !(parser_->is_header_done() && ec == beasthttp::error::partial_message);
    if (malformed) return replyPlain(beasthttp::status::bad_request);
    end();
}

void Session::onRequest() {
    request_ = parser_->release();
    parser_.reset();
    auto target = parseRequestTarget(std::string_view(request_.target().data(), request_.target().size()));
    if (!target) return replyPlain(beasthttp::status::bad_request);
    // Set before the router runs, because a handler may return without replying, and the read that
    // held the session is then over.
    serving_ = shared_from_this();
    ctx_.emplace(request_, std::move(target->path), std::move(target->rawQuery), client_, *this);
    owner_->router().serve(*ctx_);
}

void Session::post(std::function<void()> work, std::chrono::microseconds delay) {
    auto run = [self = shared_from_this(), work = std::move(work)] { work(); };
    if (delay.count() == 0) return asio::post(socket_.get_executor(), std::move(run));
    // The timer is held by its own handler, since destroying it would cancel the wait. The work
    // runs whatever the timer reports, and it holds the session until then.
    auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), delay);
    timer->async_wait([timer, run = std::move(run)](error_code) { run(); });
}

void Session::send(Response& response, SendDone done) {
    // Decided when the reply is sent, so a stop that began while the handler worked already closes
    // this connection.
    keepAlive_ = request_.keep_alive() && !owner_->closing();
    response.version(request_.version());
    response.keep_alive(keepAlive_);
    if (hasNoBody(response.result_int())) {
        response.body().clear();
        response.erase(beasthttp::field::content_length);
    } else {
        response.prepare_payload();
    }
    // The reply to HEAD keeps the length of the body it leaves out.
    if (request_.method() == beasthttp::verb::head) response.body().clear();
    // The write only refers to `response`, which has to stay in place until `done` is called.
    beasthttp::async_write(socket_, response,
                           [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
                               // Reported before afterReply(), which drops the request context on
                               // either of its ways.
                               done(self->outcome(ec));
                               self->afterReply(ec);
                           });
}

Result<void> Session::outcome(error_code ec) const {
    if (!ec) return {};
    return Failure{fmt::format("write tcp {}->{}: write: {}", local_, remote_, text::lowercaseFirst(ec.message()))};
}

void Session::afterReply(error_code ec) {
    // With keep-alive decided before a stop began, awaitRequest() still checks closing() and ends
    // the connection there.
    if (ec || !keepAlive_) return end();
    awaitRequest();
}

void Session::replyPlain(beasthttp::status status) {
    // Shared with the completion handler, because the write needs the message after this method
    // has returned. The version is fixed, as the request may not have been parsed.
    auto reply = std::make_shared<Response>(status, 11);
    reply->set(beasthttp::field::content_type, "text/plain; charset=utf-8");
    reply->keep_alive(false);
    reply->body() =
        fmt::format("{} {}", static_cast<unsigned>(status), std::string(beasthttp::obsolete_reason(status)));
    reply->prepare_payload();
    beasthttp::async_write(socket_, *reply,
                           [self = shared_from_this(), reply](error_code, std::size_t) { self->end(); });
}

std::shared_ptr<ReplyStream> Session::openStream(Response& head) {
    streaming_ = true;
    serving_.reset();  // the stream's own read and writes hold it from here
    // Ends with the connection: no length, no chunks.
    head.version(request_.version());
    head.keep_alive(false);
    const beasthttp::fields::writer fields(head, head.version(), head.result_int());
    // The head goes through the same queue as the texts, so it is written ahead of them.
    writeStreamed(boost::beast::buffers_to_string(fields.get()));
    // The client sends nothing more; a read ends when it goes.
    socket_.async_read_some(asio::buffer(unread_),
                            [self = shared_from_this()](error_code, std::size_t) { self->end(); });
    return std::make_shared<Stream>(shared_from_this());
}

void Session::writeStreamed(std::string text) {
    if (ended_) return;
    streamed_.push_back(std::move(text));
    // The front element is the one being written, so a size of one means that no write was under
    // way. Adding to the back of a deque leaves that element in place for the running write.
    if (streamed_.size() == 1) writeNextStreamed();
}

void Session::writeNextStreamed() {
    asio::async_write(socket_, asio::buffer(streamed_.front()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                          // Removed only now, since the write used its memory. With A, B and C
                          // queued, A's completion starts B, and B's starts C, so writes never
                          // overlap.
                          self->streamed_.pop_front();
                          if (ec) return self->end();
                          if (!self->streamed_.empty()) self->writeNextStreamed();
                      });
}

void Session::closeIfIdle() {
    error_code ignored;
    // Does not call end() itself: the failing wait or read does, or readRequest() when it finds
    // the socket closed.
    if (idle_ || streaming_) socket_.close(ignored);
}

void Session::cut() {
    error_code ignored;
    socket_.close(ignored);
}

void Session::end() {
    // A stream has a read and perhaps a write pending, and each can arrive here, but the owner
    // must be told once: it erases the list entry by its iterator.
    if (ended_) return;
    ended_ = true;
    error_code ignored;
    socket_.close(ignored);
    // Taken out before the call, so the callback runs once and what it holds is released
    // afterwards.
    if (auto closed = std::exchange(streamClosed_, nullptr)) closed();
    ctx_.reset();
    serving_.reset();
    // Counted as gone once what it left queued on its loop (its access line)
    // has run, so that a stop that waited for it finds its work done.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->owner_->ended(*self); });
}

}  // namespace varnelo::http
