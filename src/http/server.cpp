#include "http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "http/access_log_line.h"
#include "http/request_target.h"
#include "platform/listener_socket.h"
#include "text/ascii_case.h"

namespace varnelo::http {

namespace asio = boost::asio;
namespace beasthttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using text::lowercaseFirst;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;

namespace {

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                           : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool hasNoBody(unsigned status) { return status < 200 || status == 204 || status == 304; }

// Status line, fields and the blank line after them, as they go out.
std::string wireHead(const Response& response) {
    const auto status = static_cast<beasthttp::status>(response.result_int());
    std::string head =
        fmt::format("HTTP/{}.{} {} ", response.version() / 10, response.version() % 10, response.result_int());
    head += response.reason().empty() ? beasthttp::obsolete_reason(status) : response.reason();
    head += "\r\n";
    for (const auto& field : response) {
        head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
    }
    return head += "\r\n";
}

// What an idle connection reads into; most requests fit.
constexpr std::size_t kFirstRead = 1024;

}  // namespace

// One event loop: an io_context and the thread that runs it.
struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<Executor> work = asio::make_work_guard(io);
    std::thread thread;
};

struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::chrono::milliseconds delay{0};
};

// One connection: reads a request, hands it to the router, sends the reply,
// and waits for the next. Everything it does runs on its loop's thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Server::State> server, Socket socket, std::string client, std::string local,
            std::string remote)
        : server_(std::move(server)),
          socket_(std::move(socket)),
          client_(std::move(client)),
          local_(std::move(local)),
          remote_(std::move(remote)) {
        // Replies are written at once where the socket takes them (see send).
        error_code ignored;
        socket_.non_blocking(true, ignored);
    }

    Executor executor() { return socket_.get_executor(); }

    void awaitRequest();
    // The server's stop: an idle connection closes, a busy one finishes first.
    void closeIfIdle();
    // Cuts the connection, busy or not.
    void cut();

    std::list<std::weak_ptr<Session>>::iterator entry;  // in the server's list

private:
    void onFirstBytes(error_code ec);
    // Hands the bytes that have arrived to the parser, reading more while it
    // needs more.
    void parse();
    void onMoreBytes(error_code ec);
    bool expectsContinue() const;
    // A request that goes no further: the server answers it itself, or closes.
    void refuse(error_code ec);
    void onRequest();
    void serve(RequestTarget target);
    // Runs a call into the request's context, then goes on where a reply that
    // went out at once within the call left off.
    void callContext(const std::function<void()>& call);
    void send(Response& response, const SendDone& done);
    void afterReply(error_code ec);
    // The server's own answer to a request it cannot hand to the router.
    void replyPlain(beasthttp::status status);
    void end();

    std::shared_ptr<Server::State> server_;
    Socket socket_;
    const std::string client_;
    const std::string local_;
    const std::string remote_;
    boost::beast::flat_buffer buffer_;
    std::optional<beasthttp::request_parser<beasthttp::string_body>> parser_;
    Request request_;
    std::optional<RequestContext> ctx_;
    std::string head_;  // of the reply being sent
    std::optional<error_code> sentAtOnce_;
    bool idle_ = false;
    bool keepAlive_ = false;
    bool ended_ = false;
};

struct Server::State : std::enable_shared_from_this<Server::State> {
    enum class Phase { New, Listening, Ended };

    State(std::shared_ptr<const Router> r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) loops.push_back(std::make_unique<Loop>());
    }

    std::shared_ptr<const Router> router;
    ServerOptions options;
    // The first loop also accepts, handing connections to the loops in turn.
    std::vector<std::unique_ptr<Loop>> loops;
    std::list<Listener> listeners;
    std::size_t nextLoop = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::New;
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    std::list<std::weak_ptr<Session>> sessions;

    Result<void> bind();
    void accept(Listener& listener);
    void startSession(Socket socket);
    void sessionEnded(std::list<std::weak_ptr<Session>>::iterator entry);
    // Runs `action` on every live connection, on its loop.
    void forEachSession(void (Session::*action)());
    void closeListeners();
    void stopAccepting(std::unique_lock<std::mutex>& lock);
    void startLoops();
    void joinLoops();
};

void Session::awaitRequest() {
    ctx_.reset();
    request_ = Request{};
    if (server_->closed.load()) return end();
    idle_ = true;
    if (buffer_.size() > 0) {  // pipelined: the next request is here already
        asio::post(executor(), [self = shared_from_this()] { self->onFirstBytes({}); });
        return;
    }
    // An idle connection keeps its socket and this small buffer, no more.
    if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
    socket_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->buffer_.commit(n);
        self->onFirstBytes(ec);
    });
}

void Session::onFirstBytes(error_code ec) {
    if (ec || !socket_.is_open()) return end();
    idle_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->options.headerLimit));
    parser_->body_limit(server_->options.bodyLimit);
    parse();
}

void Session::parse() {
    error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
        const bool inHeader = !parser_->is_header_done();
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec || used == 0) break;
        if (inHeader && parser_->is_header_done() && expectsContinue()) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                  if (ec) return self->end();
                                  self->parse();
                              });
            return;
        }
    }
    if (ec && ec != beasthttp::error::need_more) return refuse(ec);
    if (parser_->is_done()) return onRequest();
    const std::size_t room = std::clamp<std::size_t>(buffer_.capacity() - buffer_.size(), kFirstRead, 65536);
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->buffer_.commit(n);
        self->onMoreBytes(ec);
    });
}

void Session::onMoreBytes(error_code ec) {
    // The client ended its side: a request cut short, as the parser tells it.
    if (ec == asio::error::eof) parser_->put_eof(ec);
    if (ec) return refuse(ec);
    if (!socket_.is_open()) return end();
    parse();
}

bool Session::expectsContinue() const {
    const auto expect = parser_->get().find(beasthttp::field::expect);
    return expect != parser_->get().end() && beasthttp::token_list(expect->value()).exists("100-continue");
}

void Session::refuse(error_code ec) {
    if (ec == beasthttp::error::header_limit) return replyPlain(beasthttp::status::request_header_fields_too_large);
    if (ec == beasthttp::error::body_limit) return replyPlain(beasthttp::status::payload_too_large);
    // Malformed requests are told so; a connection that broke, or a body cut
    // short, is closed.
    const bool malformed = ec.category() != boost::system::system_category() &&
                           !(parser_->is_header_done() && ec == beasthttp::error::partial_message);
    if (malformed) return replyPlain(beasthttp::status::bad_request);
    end();
}

void Session::onRequest() {
    request_ = parser_->release();
    parser_.reset();
    auto target = parseRequestTarget(std::string_view(request_.target().data(), request_.target().size()));
    if (!target) return replyPlain(beasthttp::status::bad_request);
    serve(std::move(*target));
}

void Session::serve(RequestTarget target) {
    // The context holds the session for a deferred reply; the session lets go
    // of the context once the reply is out, and with it of itself.
    ctx_.emplace(
        request_, std::move(target.path), std::move(target.rawQuery), client_,
        [this](Response& response, SendDone done) { send(response, done); },
        [self = shared_from_this()](std::function<void()> work, std::chrono::microseconds delay) {
            auto run = [self, work = std::move(work)] { self->callContext(work); };
            if (delay.count() == 0) return asio::post(self->executor(), std::move(run));
            auto timer = std::make_shared<asio::steady_timer>(self->executor(), delay);
            timer->async_wait([timer, run = std::move(run)](error_code) { run(); });
        });
    callContext([this] { server_->router->serve(*ctx_); });
}

void Session::callContext(const std::function<void()>& call) {
    call();
    if (const auto sent = std::exchange(sentAtOnce_, std::nullopt)) afterReply(*sent);
}

void Session::send(Response& response, const SendDone& done) {
    keepAlive_ = request_.keep_alive() && !server_->closed.load();
    response.version(request_.version());
    response.keep_alive(keepAlive_);
    if (hasNoBody(response.result_int())) {
        response.body().clear();
        response.erase(beasthttp::field::content_length);
    } else {
        response.prepare_payload();
    }
    // The head is put together here and goes out with the body in one
    // system call; most replies fit the socket's buffer at once, and what
    // does not waits for room on the loop.
    head_ = wireHead(response);
    std::string_view body = response.body();
    if (request_.method() == beasthttp::verb::head) body = {};
    const std::array<asio::const_buffer, 2> wire{asio::buffer(head_), asio::buffer(body)};
    const auto sent = [this](error_code ec) -> Result<void> {
        if (!ec) return {};
        return Failure{fmt::format("write tcp {}->{}: write: {}", local_, remote_, lowercaseFirst(ec.message()))};
    };
    error_code ec;
    const std::size_t written = socket_.write_some(wire, ec);
    if (ec != asio::error::would_block && (ec || written == head_.size() + body.size())) {
        done(sent(ec));
        sentAtOnce_ = ec;
        return;
    }
    boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(wire);
    rest.consume(written);
    asio::async_write(socket_, rest, [self = shared_from_this(), done, sent](error_code ec, std::size_t) {
        done(sent(ec));
        self->afterReply(ec);
    });
}

void Session::afterReply(error_code ec) {
    if (ec || !keepAlive_) return end();
    awaitRequest();
}

void Session::replyPlain(beasthttp::status status) {
    Response reply(status, 11);
    reply.set(beasthttp::field::content_type, "text/plain; charset=utf-8");
    reply.keep_alive(false);
    reply.body() = fmt::format("{} {}", static_cast<unsigned>(status), std::string(beasthttp::obsolete_reason(status)));
    reply.prepare_payload();
    auto wire = std::make_shared<std::string>(wireHead(reply) + reply.body());
    asio::async_write(socket_, asio::buffer(*wire),
                      [self = shared_from_this(), wire](error_code, std::size_t) { self->end(); });
}

void Session::closeIfIdle() {
    error_code ignored;
    if (idle_) socket_.close(ignored);
}

void Session::cut() {
    error_code ignored;
    socket_.close(ignored);
}

void Session::end() {
    if (ended_) return;
    ended_ = true;
    error_code ignored;
    socket_.close(ignored);
    ctx_.reset();
    // Counted as gone once what it left queued on its loop (its access line)
    // has run, so that a stop that waited for it finds its work done.
    asio::post(executor(), [self = shared_from_this()] { self->server_->sessionEnded(self->entry); });
}

Result<void> Server::State::bind() {
    const auto requested = parsePort(options.port);
    if (!requested) return Failure{fmt::format("listen tcp: address :{}: invalid port", options.port)};

    // The system's code tells a missing IPv6 loopback from a taken port.
    struct ListenFailure {
        error_code code;
        std::string message;
    };
    auto listenOn = [this](const asio::ip::address& address, std::uint16_t portNumber) -> Result<void, ListenFailure> {
        Listener& listener = listeners.emplace_back(loops.front()->io);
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
            listeners.pop_back();
            return ListenFailure{
                ec, fmt::format("listen tcp {}: {}: {}", endpointText(endpoint), step, lowercaseFirst(ec.message()))};
        }
        return {};
    };

    const auto ipv4 = listenOn(asio::ip::address_v4::loopback(), *requested);
    if (!ipv4) return Failure{ipv4.error().message};
    port = listeners.front().acceptor.local_endpoint().port();
    const auto ipv6 = listenOn(asio::ip::address_v6::loopback(), port);
    if (ipv6) return {};
    // A machine without IPv6 loopback is served on IPv4 alone; an ephemeral
    // port that happens to be taken on IPv6 is not worth failing for either.
    const error_code ec = ipv6.error().code;
    const bool ipv6Missing = ec == boost::system::errc::address_not_available ||
                             ec == asio::error::address_family_not_supported || *requested == 0;
    if (ipv6Missing) return {};
    listeners.clear();
    return Failure{ipv6.error().message};
}

void Server::State::accept(Listener& listener) {
    auto self = shared_from_this();
    Loop& loop = *loops[nextLoop++ % loops.size()];
    listener.acceptor.async_accept(loop.io, [this, self, &listener](error_code ec, Socket socket) {
        if (!listener.acceptor.is_open() || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: pause, then try again.
            listener.delay =
                std::min(std::max(listener.delay * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
            if (options.errorLog) {
                options.errorLog(fmt::format("http: Accept error: {}; retrying in {}", lowercaseFirst(ec.message()),
                                             formatDuration(listener.delay)),
                                 std::source_location::current());
            }
            listener.retry.expires_after(listener.delay);
            listener.retry.async_wait([this, self, &listener](error_code waitError) {
                if (!waitError) accept(listener);
            });
            return;
        }
        listener.delay = std::chrono::milliseconds(0);
        startSession(std::move(socket));
        accept(listener);
    });
}

void Server::State::startSession(Socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    auto session = std::make_shared<Session>(shared_from_this(), std::move(socket), remote.address().to_string(),
                                             endpointText(local), endpointText(remote));
    {
        std::lock_guard lock(mutex);
        if (closed) return;
        session->entry = sessions.insert(sessions.end(), session);
    }
    asio::post(session->executor(), [session] { session->awaitRequest(); });
}

void Server::State::sessionEnded(std::list<std::weak_ptr<Session>>::iterator entry) {
    std::lock_guard lock(mutex);
    sessions.erase(entry);
    if (sessions.empty()) changed.notify_all();
}

void Server::State::forEachSession(void (Session::*action)()) {
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) {
            asio::post(session->executor(), [session, action] { (session.get()->*action)(); });
        }
    }
}

void Server::State::closeListeners() {
    for (Listener& listener : listeners) {
        error_code ignored;
        listener.acceptor.close(ignored);
        listener.retry.cancel();
    }
}

void Server::State::stopAccepting(std::unique_lock<std::mutex>& lock) {
    if (closed.exchange(true) || phase != Phase::Listening) return;
    // The listeners belong to the first loop; close them there, and wait for
    // it, so the port is free again when this returns.
    std::promise<void> closedListeners;
    asio::post(loops.front()->io, [this, &closedListeners] {
        closeListeners();
        closedListeners.set_value();
    });
    lock.unlock();
    closedListeners.get_future().wait();
    lock.lock();
    phase = Phase::Ended;
    changed.notify_all();
}

void Server::State::startLoops() {
    for (auto& loop : loops) {
        loop->thread = std::thread([this, &io = loop->io] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& fault) {
                    // Handlers guard themselves; this is the last line.
                    if (options.errorLog) {
                        options.errorLog(fmt::format("http: serving fault: {}", fault.what()),
                                         std::source_location::current());
                    }
                }
            }
        });
    }
}

void Server::State::joinLoops() {
    for (auto& loop : loops) {
        loop->work.reset();
        if (loop->thread.joinable()) loop->thread.join();
    }
}

Server::Server(std::shared_ptr<const Router> router, ServerOptions options)
    : state_(std::make_shared<State>(std::move(router), std::move(options))) {}

Server::~Server() {
    State& s = *state_;
    shutdown(std::chrono::milliseconds(0));
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return s.sessions.empty(); });
    }
    s.joinLoops();
}

Result<void> Server::listenAndServe() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed || s.phase != State::Phase::New) return {};
    }
    if (auto bound = s.bind(); !bound) {
        std::lock_guard lock(s.mutex);
        s.phase = State::Phase::Ended;
        s.changed.notify_all();
        return bound;
    }
    std::unique_lock lock(s.mutex);
    if (s.closed) {
        s.closeListeners();
        s.phase = State::Phase::Ended;
        s.changed.notify_all();
        return {};
    }
    s.phase = State::Phase::Listening;
    s.changed.notify_all();
    // No loop runs yet, so starting the accepts from here is safe.
    for (Listener& listener : s.listeners) s.accept(listener);
    s.startLoops();
    s.changed.wait(lock, [&s] { return s.phase == State::Phase::Ended; });
    return {};
}

Result<void> Server::shutdown(std::chrono::milliseconds deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    s.forEachSession(&Session::closeIfIdle);
    const bool drained = s.changed.wait_for(lock, deadline, [&s] { return s.sessions.empty(); });
    if (!drained) return Failure{"context deadline exceeded"};
    return {};
}

void Server::closeAll() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    s.forEachSession(&Session::cut);
    s.changed.wait(lock, [&s] { return s.sessions.empty(); });
}

std::uint16_t Server::boundPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->port;
}

bool Server::waitUntilListening() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->phase != State::Phase::New || state_->closed; });
    return state_->phase == State::Phase::Listening;
}

}  // namespace varnelo::http
