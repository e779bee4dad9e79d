#include "http/server.h"

#include <pthread.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "http/access_log_line.h"
#include "http/fd_stream.h"
#include "http/request_target.h"

namespace varnelo::http {

namespace asio = boost::asio;
namespace beasthttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kConnectionStackSize = 512 * 1024;
constexpr std::size_t kFirstRead = 4096;

std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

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

// Starts `body` on a detached thread with a modest stack; connections are
// many and shallow.
bool spawnDetached(std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConnectionStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* task = new std::function<void()>(std::move(body));
    pthread_t thread;
    const int result = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(argument));
            (*owned)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    if (result != 0) delete task;
    return result == 0;
}

}  // namespace

struct Connection {
    enum Phase : int { Idle, Active, Closing };
    int fd;
    std::atomic<int> phase{Active};
};

struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::chrono::milliseconds delay{0};
};

struct Server::State : std::enable_shared_from_this<Server::State> {
    enum class Phase { New, Listening, Ended };

    State(std::shared_ptr<const Router> r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {}

    std::shared_ptr<const Router> router;
    ServerOptions options;
    asio::io_context io;
    std::list<Listener> listeners;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::New;
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    std::list<std::shared_ptr<Connection>> connections;

    std::optional<std::string> bind();
    void accept(Listener& listener);
    void startConnection(tcp::socket socket);
    void serve(const std::shared_ptr<Connection>& connection, std::string client, std::string local,
               std::string remote);
    void closeListeners();
    void stopAccepting(std::unique_lock<std::mutex>& lock);
};

std::optional<std::string> Server::State::bind() {
    const auto requested = parsePort(options.port);
    if (!requested) return fmt::format("listen tcp: address :{}: invalid port", options.port);

    auto listenOn = [this](const asio::ip::address& address, std::uint16_t portNumber,
                           error_code& ec) -> std::string {
        Listener& listener = listeners.emplace_back(io);
        const tcp::endpoint endpoint(address, portNumber);
        const char* step = "socket";
        listener.acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            if (address.is_v6()) listener.acceptor.set_option(asio::ip::v6_only(true), ec);
            listener.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
            step = "bind";
            listener.acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            step = "listen";
            listener.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            listeners.pop_back();
            return fmt::format("listen tcp {}: {}: {}", endpointText(endpoint), step, lowerFirst(ec.message()));
        }
        return {};
    };

    error_code ec;
    std::string failure = listenOn(asio::ip::address_v4::loopback(), *requested, ec);
    if (ec) return failure;
    port = listeners.front().acceptor.local_endpoint().port();
    failure = listenOn(asio::ip::address_v6::loopback(), port, ec);
    // A machine without IPv6 loopback is served on IPv4 alone; an ephemeral
    // port that happens to be taken on IPv6 is not worth failing for either.
    const bool ipv6Missing = ec == boost::system::errc::address_not_available ||
                             ec == asio::error::address_family_not_supported || *requested == 0;
    if (ec && !ipv6Missing) {
        listeners.clear();
        return failure;
    }
    return std::nullopt;
}

void Server::State::accept(Listener& listener) {
    auto self = shared_from_this();
    listener.acceptor.async_accept([this, self, &listener](error_code ec, tcp::socket socket) {
        if (!listener.acceptor.is_open() || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: pause, then try again.
            listener.delay = std::min(std::max(listener.delay * 2, std::chrono::milliseconds(5)),
                                      std::chrono::milliseconds(1000));
            if (options.errorLog) {
                options.errorLog(fmt::format("http: Accept error: {}; retrying in {}", lowerFirst(ec.message()),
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
        startConnection(std::move(socket));
        accept(listener);
    });
}

void Server::State::startConnection(tcp::socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    auto connection = std::make_shared<Connection>();
    {
        std::lock_guard lock(mutex);
        if (closed) return;
        connection->fd = socket.release(ec);
        if (ec) return;
        connections.push_back(connection);
    }
    auto self = shared_from_this();
    const bool started = spawnDetached([self, connection, client = remote.address().to_string(),
                                        localText = endpointText(local), remoteText = endpointText(remote)] {
        self->serve(connection, client, localText, remoteText);
    });
    if (!started) {
        std::lock_guard lock(mutex);
        ::close(connection->fd);
        connections.remove(connection);
        changed.notify_all();
    }
}

namespace {

// The server's own answer to a request it cannot hand to the router.
void replyPlain(FdStream& stream, beasthttp::status status) {
    Response response(status, 11);
    const std::string text = fmt::format("{} {}", static_cast<unsigned>(status),
                                         std::string(beasthttp::obsolete_reason(status)));
    response.set(beasthttp::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = text;
    response.prepare_payload();
    error_code ignored;
    beasthttp::write(stream, response, ignored);
}

bool hasNoBody(unsigned status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

void Server::State::serve(const std::shared_ptr<Connection>& connection, std::string client, std::string local,
                          std::string remote) {
    {
        FdStream stream(connection->fd);
        boost::beast::flat_buffer buffer;
        for (;;) {
            connection->phase.store(Connection::Idle);
            if (closed.load()) break;
            if (buffer.size() == 0) {
                // Waiting for the next request's first bytes is what makes a
                // connection idle; a stop wakes this read with shutdown(2).
                error_code ec;
                const std::size_t n = stream.read_some(buffer.prepare(kFirstRead), ec);
                if (ec) break;
                buffer.commit(n);
            }
            int idle = Connection::Idle;
            if (!connection->phase.compare_exchange_strong(idle, Connection::Active)) break;

            beasthttp::request_parser<beasthttp::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
            parser.body_limit(options.bodyLimit);
            error_code ec;
            beasthttp::read_header(stream, buffer, parser, ec);
            if (ec == beasthttp::error::header_limit) {
                replyPlain(stream, beasthttp::status::request_header_fields_too_large);
                break;
            }
            if (ec == beasthttp::error::body_limit) {  // announced by Content-Length
                replyPlain(stream, beasthttp::status::payload_too_large);
                break;
            }
            if (ec == beasthttp::error::end_of_stream || ec == asio::error::eof) break;
            if (ec) {
                if (ec.category() != boost::system::system_category()) {
                    replyPlain(stream, beasthttp::status::bad_request);
                }
                break;
            }
            const auto expect = parser.get().find(beasthttp::field::expect);
            if (expect != parser.get().end() && beasthttp::token_list(expect->value()).exists("100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::write(stream, asio::buffer(kContinue), ec);
                if (ec) break;
            }
            beasthttp::read(stream, buffer, parser, ec);
            if (ec == beasthttp::error::body_limit) {
                replyPlain(stream, beasthttp::status::payload_too_large);
                break;
            }
            if (ec) {
                if (ec.category() != boost::system::system_category() && ec != beasthttp::error::partial_message) {
                    replyPlain(stream, beasthttp::status::bad_request);
                }
                break;
            }
            const Request request = parser.release();
            auto target = parseRequestTarget(std::string_view(request.target().data(), request.target().size()));
            if (!target) {
                replyPlain(stream, beasthttp::status::bad_request);
                break;
            }

            bool keepAlive = false;
            bool sendFailed = false;
            RequestContext ctx(request, std::move(target->path), std::move(target->rawQuery), client,
                               [&](Response& response) -> std::optional<std::string> {
                                   keepAlive = request.keep_alive() && !closed.load();
                                   response.version(request.version());
                                   response.keep_alive(keepAlive);
                                   if (hasNoBody(response.result_int())) {
                                       response.body().clear();
                                       response.erase(beasthttp::field::content_length);
                                   } else {
                                       response.prepare_payload();
                                   }
                                   error_code writeError;
                                   if (request.method() == beasthttp::verb::head) {
                                       beasthttp::response_serializer<beasthttp::string_body> serializer(response);
                                       beasthttp::write_header(stream, serializer, writeError);
                                   } else {
                                       beasthttp::write(stream, response, writeError);
                                   }
                                   if (!writeError) return std::nullopt;
                                   sendFailed = true;
                                   return fmt::format("write tcp {}->{}: write: {}", local, remote,
                                                      lowerFirst(writeError.message()));
                               });
            router->serve(ctx);
            if (!keepAlive || sendFailed) break;
        }
        std::lock_guard lock(mutex);
        connections.remove(connection);
        // The descriptor closes with the stream, still under the lock, so a
        // concurrent shutdown never touches a descriptor number reused since.
    }
    changed.notify_all();
}

void Server::State::closeListeners() {
    for (Listener& listener : listeners) {
        error_code ignored;
        listener.acceptor.close(ignored);
        listener.retry.cancel();
    }
}

Server::Server(std::shared_ptr<const Router> router, ServerOptions options)
    : state_(std::make_shared<State>(std::move(router), std::move(options))) {}

Server::~Server() { shutdown(std::chrono::milliseconds(0)); }

std::optional<std::string> Server::listenAndServe() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed || s.phase != State::Phase::New) return std::nullopt;
    }
    if (auto failure = s.bind()) {
        std::lock_guard lock(s.mutex);
        s.phase = State::Phase::Ended;
        s.changed.notify_all();
        return failure;
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) {
            s.closeListeners();
            s.phase = State::Phase::Ended;
            s.changed.notify_all();
            return std::nullopt;
        }
        s.phase = State::Phase::Listening;
        s.changed.notify_all();
    }
    for (Listener& listener : s.listeners) s.accept(listener);
    s.io.run();
    std::lock_guard lock(s.mutex);
    s.phase = State::Phase::Ended;
    s.changed.notify_all();
    return std::nullopt;
}

void Server::State::stopAccepting(std::unique_lock<std::mutex>& lock) {
    if (closed.exchange(true) || phase != Phase::Listening) return;
    // The listeners belong to the serving thread; close them there, and wait
    // for it, so the port is free again when this returns.
    std::promise<void> closedListeners;
    asio::post(io, [state = shared_from_this(), &closedListeners] {
        state->closeListeners();
        closedListeners.set_value();
    });
    lock.unlock();
    closedListeners.get_future().wait();
    lock.lock();
}

std::optional<std::string> Server::shutdown(std::chrono::milliseconds deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    for (const auto& connection : s.connections) {
        int idle = Connection::Idle;
        if (connection->phase.compare_exchange_strong(idle, Connection::Closing)) {
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    const bool drained = s.changed.wait_for(lock, deadline, [&s] { return s.connections.empty(); });
    if (!drained) return std::string("context deadline exceeded");
    return std::nullopt;
}

void Server::closeAll() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    for (const auto& connection : s.connections) {
        connection->phase.store(Connection::Closing);
        ::shutdown(connection->fd, SHUT_RDWR);
    }
    s.changed.wait(lock, [&s] { return s.connections.empty(); });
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
