/*
 * Runs the router behind listening sockets and a set of event loops, and brings both to an orderly
 * stop. The thread in listenAndServe() binds, starts the loops and then sleeps until the phase
 * becomes Ended. Accepted sockets become sessions, which are listed in the shared state until they
 * report their end. A stop sets the closed flag, closes the listeners on the first loop, posts a
 * request to the sessions and waits for the list to empty. The state's mutex and condition
 * variable tie these threads together.
 */
#include "http/server.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http/event_loops.h"
#include "http/listener.h"
#include "http/session.h"

namespace varnelo::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

unsigned loopCount(unsigned asked) { return asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

struct Server::State final : SessionOwner, std::enable_shared_from_this<Server::State> {
    enum class Phase { New, Listening, Ended };

    // Members are initialized in the order of their declaration, so `options` has to stay ahead of
    // `loops`, and `loops` ahead of `listeners`.
    State(std::shared_ptr<const Router> r, ServerOptions o)
        : routes(std::move(r)),
          options(std::move(o)),
          loops(loopCount(options.loops)),
          listeners(loops, [this](std::string_view message) { logError(message); }) {}

    // SessionOwner
    const Router& router() const override { return *routes; }
    std::size_t headerLimit() const override { return options.headerLimit; }
    std::size_t bodyLimit() const override { return options.bodyLimit; }
    bool closing() const override { return closed.load(); }
    void ended(Session& session) override;

    void logError(std::string_view message) const {
        if (options.errorLog) options.errorLog(message, std::source_location::current());
    }
    void startSession(EventLoop& loop, Socket socket);
    // Runs `action` on every live connection, on its loop.
    void forEachSession(void (Session::*action)());
    void stopAccepting(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<const Router> routes;
    ServerOptions options;
    // The first loop also accepts, and owns the listeners.
    EventLoops loops;
    Listeners listeners;

    // Guards phase, port and the session list; `changed` is notified when the phase moves or the
    // list becomes empty.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::New;
    // Set under the mutex, but atomic because sessions read it through closing() without the lock.
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    // Weak, so the list does not keep a connection alive. Being a list, it keeps each session's
    // own iterator valid while others are erased.
    std::list<std::weak_ptr<Session>> sessions;
};

void Server::State::startSession(EventLoop& loop, Socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    auto session = std::make_shared<Session>(shared_from_this(), loop, std::move(socket), remote.address().to_string(),
                                             endpointText(local), endpointText(remote));
    {
        std::lock_guard lock(mutex);
        // Checked under the same lock as the insertion: a session is either listed before a stop
        // walks the list, or dropped here with its socket, unstarted.
        if (closed) return;
        session->entry = sessions.insert(sessions.end(), session);
    }
    asio::post(loop.io, [session] { session->start(); });
}

void Server::State::ended(Session& session) {
    std::lock_guard lock(mutex);
    sessions.erase(session.entry);
    if (sessions.empty()) changed.notify_all();
}

// The caller holds the mutex. Posting keeps a session's members on its own loop, and also keeps
// ended() from asking for the mutex inside this walk.
void Server::State::forEachSession(void (Session::*action)()) {
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) {
            asio::post(session->loop().io, [session, action] { (session.get()->*action)(); });
        }
    }
}

void Server::State::stopAccepting(std::unique_lock<std::mutex>& lock) {
    // The flag is set even when nothing listens yet, so a listenAndServe() still binding finds it
    // at its second check and gives up.
    if (closed.exchange(true) || phase != Phase::Listening) return;
    // The listeners belong to the first loop; close them there, and wait for
    // it, so the port is free again when this returns.
    std::promise<void> closedListeners;
    asio::post(loops.first().io, [this, &closedListeners] {
        listeners.close();
        closedListeners.set_value();
    });
    // The first loop may be waiting for this mutex in startSession() or ended(), and would then
    // never reach the posted close. For the same reason a stop must not be called on the first
    // loop's thread, which would wait for itself.
    lock.unlock();
    closedListeners.get_future().wait();
    lock.lock();
    phase = Phase::Ended;
    changed.notify_all();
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
    // While the listeners and sessions can still be reached from the loops.
    s.loops.join();
}

Result<void> Server::listenAndServe() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // A server serves once: a call after a stop or an earlier run returns success without
        // binding.
        if (s.closed || s.phase != State::Phase::New) return {};
    }
    const auto bound = s.listeners.bind(s.options.port, s.options.ipv6);
    std::unique_lock lock(s.mutex);
    if (!bound || s.closed) {
        s.listeners.close();
        s.phase = State::Phase::Ended;
        s.changed.notify_all();
        if (!bound) return bound.error();
        return {};
    }
    s.port = *bound;
    // Called with the mutex held, so the callback must not call boundPort(), shutdown() or
    // anything else that locks it.
    if (s.options.onListening) s.options.onListening(s.port);
    s.phase = State::Phase::Listening;
    s.changed.notify_all();
    // No loop runs yet, so starting the accepts from here is safe.
    s.listeners.acceptAll([&s](EventLoop& loop, Socket socket) { s.startSession(loop, std::move(socket)); });
    s.loops.start([&s](std::string_view fault) { s.logError(fmt::format("http: serving fault: {}", fault)); });
    s.changed.wait(lock, [&s] { return s.phase == State::Phase::Ended; });
    return {};
}

Result<void> Server::shutdown(std::chrono::milliseconds deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    // Busy sessions ignore this and close after their reply, because they then see closing(). The
    // wait below releases the mutex, which ended() needs.
    s.forEachSession(&Session::closeIfIdle);
    const bool drained = s.changed.wait_for(lock, deadline, [&s] { return s.sessions.empty(); });
    if (!drained) return Failure{"context deadline exceeded"};
    return {};
}

void Server::closeAll() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopAccepting(lock);
    // A session whose reply is deferred has no pending operation to fail, so the wait below lasts
    // until that reply is attempted.
    s.forEachSession(&Session::cut);
    s.changed.wait(lock, [&s] { return s.sessions.empty(); });
}

std::uint16_t Server::boundPort() const {
    // Zero until the bind has succeeded; the number stays after the server has ended.
    std::lock_guard lock(state_->mutex);
    return state_->port;
}

bool Server::waitUntilListening() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->phase != State::Phase::New || state_->closed; });
    return state_->phase == State::Phase::Listening;
}

}  // namespace varnelo::http
