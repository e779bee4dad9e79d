/*
 * Runs a Server on its own thread and talks to it over real loopback sockets, checking the bytes
 * of its replies, its listen errors, how it stops, and replies that come late or never end. The
 * test thread plays the client, while handlers run on the server's side or hand their work to
 * further threads. The two sides meet through promises, a condition variable and thread joins.
 * Whatever a handler refers to is declared before the RunningServer, so that the server is stopped
 * and its thread joined before those locals go away.
 */
#include "http/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/layers.h"
#include "support/raw_http.h"
#include "support/result_text.h"

namespace varnelo::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::exchange;
using testing::failureOf;

// A server on an ephemeral loopback port, serving on a thread of its own.
class RunningServer {
public:
    explicit RunningServer(std::shared_ptr<Router> router, std::string port = "0")
        : server_(std::move(router), ServerOptions{.port = std::move(port)}),
          serving_([this] { served_ = failureOf(server_.listenAndServe()); }) {
        // Holds the constructor until the server listens, so that a test can ask for the port and
        // connect straight away.
        server_.waitUntilListening();
    }
    // Stopping comes first, since the join returns only once listenAndServe has. After finish()
    // the thread is no longer joinable, and a second join would throw.
    ~RunningServer() {
        server_.shutdown(5s);
        if (serving_.joinable()) serving_.join();
    }
    Server& server() { return server_; }
    std::uint16_t port() { return server_.boundPort(); }
    // Why serving failed, "" when it did not.
    std::string finish() {
        // The serving thread writes served_ without a lock, so the join has to come before the
        // read. This does not stop the server itself: call it once, after a shutdown.
        serving_.join();
        return served_;
    }

private:
    // The order of these members matters: the thread starts in the initialiser list and uses both
    // server_ and served_, so it must be declared last.
    Server server_;
    std::string served_;
    std::thread serving_;
};

// Handlers whose reply comes from a thread of their own, as when their work
// waits elsewhere (a commit, another program's lock) and the loop serves on.
class ThreadedAnswers {
public:
    // Destroying a std::thread that is still joinable ends the program. No lock is taken here, so
    // no handler may still be starting threads: the server has to be gone by now.
    ~ThreadedAnswers() {
        for (auto& thread : threads_) thread.join();
    }
    // Wraps work as a handler that starts a thread with a copy of work and the deferred request,
    // then returns without a reply. The reply is made when work calls resume. The handler keeps a
    // pointer to this object, which must therefore outlive the router's use of it.
    Handler handler(std::function<void(const Deferred& later)> work) {
        return [this, work](RequestContext& ctx) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(work, ctx.defer());
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// With lines given, each access log line is appended to it from the server's side. The vector is
// borrowed and must outlive the router.
std::shared_ptr<Router> echoRouter(std::vector<std::string>* lines = nullptr) {
    auto router = std::make_shared<Router>();
    if (lines != nullptr) router->use(accessLog([lines](std::string_view line) { lines->emplace_back(line); }));
    router->add("GET", "/echo", {[](RequestContext& ctx) { ctx.json(200, {{"q", ctx.query("q")}}); }});
    router->add("POST", "/echo", {[](RequestContext& ctx) { ctx.text(200, "text/plain", ctx.body()); }});
    return router;
}

TEST(Server, AnswersOverLoopbackByteForByte) {
    RunningServer running(echoRouter());
    EXPECT_EQ(exchange(running.port(), "GET /echo?q=%3C HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 14\r\n\r\n"
              "{\"q\":\"\\u003c\"}");
    EXPECT_EQ(exchange(running.port(), "GET /echo HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 8\r\n\r\n"
              "{\"q\":\"\"}");
}

TEST(Server, AnswersMalformedRequestsItself) {
    std::vector<std::string> lines;
    RunningServer running(echoRouter(&lines));
    // The header value alone is 1,048,576 bytes long.
    const std::string tooLarge = "GET /echo HTTP/1.1\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {tooLarge, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /echo%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /echo HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& [request, statusLine] : cases) {
        const std::string reply = exchange(running.port(), request);
        EXPECT_EQ(reply.substr(0, statusLine.size()), statusLine) << reply.substr(0, 80);
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    }
    // The access log is router middleware, so an empty log shows that none of these requests got
    // as far as the router.
    EXPECT_TRUE(lines.empty());
}

// All three requests share one connection. The body is held back until the interim 100 reply has
// been read, and the two GETs sent in one piece must be answered in the order they were sent.
TEST(Server, KeepsConnectionsAliveAndAnswersExpectContinue) {
    RunningServer running(echoRouter());
    Connection connection(running.port());
    connection.send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection.readReply(), "HTTP/1.1 100 Continue\r\n\r\n");
    connection.send("hello");
    EXPECT_EQ(connection.readReply(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    connection.send("GET /echo?q=1 HTTP/1.1\r\n\r\nGET /echo?q=2 HTTP/1.1\r\n\r\n");  // pipelined
    EXPECT_NE(connection.readReply().find("{\"q\":\"1\"}"), std::string::npos);
    EXPECT_NE(connection.readReply().find("{\"q\":\"2\"}"), std::string::npos);
}

TEST(Server, AReplyTheSocketCannotTakeAtOnceGoesOutWholeAndTheConnectionServesOn) {
    // More than loopback's send and receive buffers hold together while the
    // client reads nothing, so most of it goes out after the first write;
    // numbers in a row, so that a byte lost or sent twice shows.
    std::string large;
    // Gives "0 1 2 3 ..." and stops at the first number that brings the text to 16,777,216 bytes
    // or more.
    for (int i = 0; large.size() < 16 * 1024 * 1024; ++i) large += std::to_string(i) + ' ';
    auto router = echoRouter();
    router->add("GET", "/large", {[&large](RequestContext& ctx) { ctx.text(200, "text/plain", large); }});
    RunningServer running(router);
    Connection connection(running.port());
    connection.send("GET /large HTTP/1.1\r\n\r\nGET /echo?q=after HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // the first write meets full buffers
    const std::string reply = connection.readReply();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n";
    // Must stop the test on a short reply, as compare() below throws when its start lies past the
    // end of the string.
    ASSERT_EQ(reply.size(), head.size() + large.size());
    EXPECT_EQ(reply.substr(0, head.size()), head);
    // A plain truth check, because EXPECT_EQ would print both texts of 16 MiB on a mismatch.
    EXPECT_TRUE(reply.compare(head.size(), std::string::npos, large) == 0);
    EXPECT_NE(connection.readReply().find("{\"q\":\"after\"}"), std::string::npos);
}

TEST(Server, ReportsListenFailures) {
    // Another listener, without any option, holds a port.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and false turns off address reuse. The holder stays
    // open to the end of the test, so the port remains taken.
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0}, false);
    const std::string taken = std::to_string(holder.local_endpoint().port());
    // The system's own words for it, first letter in lower case.
    std::string inUse = boost::system::error_code(boost::asio::error::address_in_use).message();
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    inUse[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(inUse[0])));

    // 65536 is one past the highest port. The empty port leaves nothing between the two colons of
    // its message.
    const std::pair<std::string, std::string> cases[] = {
        {taken, "listen tcp 127.0.0.1:" + taken + ": bind: " + inUse},
        {"abc", "listen tcp: address :abc: invalid port"},
        {"65536", "listen tcp: address :65536: invalid port"},
        {"", "listen tcp: address :: invalid port"},
    };
    for (const auto& [port, message] : cases) {
        // Here listenAndServe runs on the test thread, so each case relies on it returning by
        // itself when it fails.
        Server server(echoRouter(), ServerOptions{.port = port});
        EXPECT_EQ(failureOf(server.listenAndServe()), message);
        EXPECT_EQ(failureOf(server.shutdown(2s)), "");  // a failed server stops at once
    }
}

TEST(Server, StopClosesIdleConnectionsAndWaitsForBusyOnes) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future, because the lambda that captures it is stored in a std::function, which
    // needs a copyable target.
    auto released = release.get_future().share();
    ThreadedAnswers answers;
    auto router = echoRouter();
    router->add("GET", "/slow", {answers.handler([&entered, released](const Deferred& later) {
                    entered.set_value();
                    released.wait();
                    later.resume([](RequestContext& ctx) { ctx.json(200, {{"status", std::string("late")}}); });
                })});
    RunningServer running(router);

    Connection idle(running.port());
    idle.send("GET /echo HTTP/1.1\r\n\r\n");
    ASSERT_NE(idle.readReply().find("200 OK"), std::string::npos);

    Connection busy(running.port());
    busy.send("GET /slow HTTP/1.1\r\n\r\n");
    // Once the handler's thread has reported in, the request is surely under way and the stop
    // below finds it busy.
    entered.get_future().wait();

    // The slow handler is still blocked, so the 300 ms run out. The stop stays in force all the
    // same, as the next checks show.
    EXPECT_EQ(failureOf(running.server().shutdown(300ms)), "context deadline exceeded");
    EXPECT_EQ(idle.readReply(), "");                               // closed by the stop
    EXPECT_THROW(Connection{running.port()}, std::runtime_error);  // no longer accepting
    release.set_value();
    const std::string late = busy.readReply();  // the slow request still gets its reply
    EXPECT_NE(late.find("Connection: close\r\n"), std::string::npos) << late;
    EXPECT_NE(late.find("{\"status\":\"late\"}"), std::string::npos) << late;
    // With the last busy connection answered, a second shutdown has nothing left to wait for and
    // reports no error.
    EXPECT_EQ(failureOf(running.server().shutdown(5s)), "");
    EXPECT_EQ(running.finish(), "");
}

TEST(Server, ServesOtherConnectionsWhileOneWaits) {
    std::promise<void> otherServed;
    auto served = otherServed.get_future().share();
    ThreadedAnswers answers;
    auto router = echoRouter();
    router->add("GET", "/wait", {answers.handler([served](const Deferred& later) {
                    // The time limit lets this thread end even if /mark is never served. A loop
                    // held up by the waiting request would then show as "overtaken":false instead
                    // of a test that hangs.
                    const bool overtaken = served.wait_for(30s) == std::future_status::ready;
                    later.resume([overtaken](RequestContext& ctx) { ctx.json(200, {{"overtaken", overtaken}}); });
                })});
    router->add("GET", "/mark", {[&otherServed](RequestContext& ctx) {
                    // A promise can be set only once, so /mark may be requested only once in this
                    // test.
                    otherServed.set_value();
                    ctx.json(200, {});
                }});
    RunningServer running(router);
    Connection waiting(running.port());
    waiting.send("GET /wait HTTP/1.1\r\n\r\n");
    EXPECT_NE(exchange(running.port(), "GET /mark HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
    EXPECT_NE(waiting.readReply().find("{\"overtaken\":true}"), std::string::npos);
}

TEST(Server, RecordsAReplyTheClientDidNotWaitFor) {
    std::vector<std::string> lines;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    ThreadedAnswers answers;
    auto router = std::make_shared<Router>();
    router->use(accessLog([&lines](std::string_view line) { lines.emplace_back(line); }));
    router->add(
        "GET", "/slow", {answers.handler([&entered, released](const Deferred& later) {
            entered.set_value();
            released.wait();
            later.resume([](RequestContext& ctx) { ctx.text(200, "text/plain", std::string(4 * 1024 * 1024, 'x')); });
        })});
    RunningServer running(router);
    {
        Connection gone(running.port());
        gone.send("GET /slow HTTP/1.1\r\n\r\n");
        // Waits for the handler to have the request, so that the client leaves in the middle of it
        // and not before.
        entered.get_future().wait();
        gone.reset();
    }
    release.set_value();
    // The stop lets the pending reply run its course, and finish() joins the serving thread, so
    // lines can be read afterwards without a lock.
    running.server().shutdown(5s);
    running.finish();
    ASSERT_EQ(lines.size(), 1u);
    // The match ends at the colon because the port differs from run to run.
    EXPECT_NE(lines[0].find("\nError #01: write tcp 127.0.0.1:"), std::string::npos) << lines[0];
}

// What a handler made of a stream, for the test to drive.
struct OpenedStreams {
    // Guards streams, which the handler fills and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<ReplyStream>> streams;
    // One promise per stream, by index, made up front so that the vector never grows while
    // callbacks use it. A test may open at most four streams.
    std::vector<std::promise<void>> closed{4};

    Handler handler() {
        return [this](RequestContext& ctx) {
            ctx.setHeader("Content-Type", "text/event-stream");
            auto stream = ctx.openStream();
            std::lock_guard lock(mutex);
            // n is taken before the push_back below, so it is this stream's own index: the first
            // stream to open sets closed[0].
            stream->whenClosed([this, n = streams.size()] { closed[n].set_value(); });
            streams.push_back(stream);
            changed.notify_all();
        };
    }

    // The head may reach the client before the handler has returned.
    std::shared_ptr<ReplyStream> stream(std::size_t n) {
        std::unique_lock lock(mutex);
        // Waits without a time limit until at least n + 1 streams are open.
        changed.wait(lock, [&] { return streams.size() > n; });
        return streams[n];
    }
};

TEST(Server, AStreamGoesOnUntilItsClientGoesAndAStopEndsIt) {
    namespace asio = boost::asio;
    OpenedStreams opened;
    auto router = echoRouter();
    router->add("GET", "/stream", {opened.handler()});
    RunningServer running(router);

    asio::io_context io;
    auto openStream = [&](asio::ip::tcp::socket& client) {
        client.connect({asio::ip::address_v4::loopback(), running.port()});
        asio::write(client, asio::buffer(std::string("GET /stream HTTP/1.1\r\n\r\n")));
        std::string head;
        // read_until may take in bytes past the blank line, so comparing the whole head works only
        // because nothing is sent on the stream until later.
        asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n");
        return head;
    };
    asio::ip::tcp::socket first(io);
    // There is no Content-Length, so the body ends when the connection does.
    EXPECT_EQ(openStream(first), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    // Sends from a thread that is not the serving one, and goes through 290 bytes in 100 pieces.
    std::thread sender([stream = opened.stream(0)] {
        for (int i = 0; i < 100; ++i) stream->send(std::to_string(i) + "\n");
    });
    sender.join();
    std::string received;
    // "99\n" occurs only in the last line, so the read cannot stop early.
    asio::read_until(first, asio::dynamic_buffer(received), "99\n");
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(received, expected) << "whole and in order";
    first.close();
    EXPECT_EQ(opened.closed[0].get_future().wait_for(10s), std::future_status::ready);
    opened.stream(0)->send("after the client went\n");  // dropped

    // A stream is never done: a stop ends it rather than waiting for it.
    asio::ip::tcp::socket second(io);
    openStream(second);
    // Waits for the handler to have registered its closing callback, so that the stop finds the
    // second stream fully set up.
    opened.stream(1);
    EXPECT_EQ(failureOf(running.server().shutdown(5s)), "");
    // A wait of zero: the callback must already have run when shutdown returns.
    EXPECT_EQ(opened.closed[1].get_future().wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace varnelo::http
