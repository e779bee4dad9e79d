/*
 * Starts a real PanelServer on the loopback address, sends it raw HTTP and checks the bytes that
 * come back. A test first trades a ticket for the cookie with openPanel, then sends that cookie
 * with its requests; the history's own requests also need the token written into a freshly loaded
 * history page. Events applied to the shared model_ come out on the open event stream. The history
 * tests replace the records with small callbacks and flags that the test can set and read.
 */
#include "panel/panel_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/app_fixture.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "panel/page_tokens.h"
#include "support/raw_http.h"

namespace varnelo::page {
// The files served in these tests. The checks below rely on the start page being "page\n" and on
// /assets/page.js being present.
std::span<const EmbeddedFile> treeNestedFiles();
}

namespace varnelo::panel {
namespace {

using testing::exchange;

class PanelServerTest : public app::AppFixture {
protected:
    void SetUp() override { startServer({}); }

    // Replaces any running server with one that has the given history source, or none for nullopt.
    // The port is known only after the start, so host_ and origin_ are built last; the door
    // compares requests with exactly these texts.
    void startServer(std::optional<HistorySource> history) {
        server_.reset();
        auto started = PanelServer::start(page::PageApi(start(), model_),
                                          *page::PageFiles::find(page::treeNestedFiles()), model_, std::move(history));
        ASSERT_TRUE(started) << started.error().message;
        server_ = std::move(*started);
        host_ = fmt::format("127.0.0.1:{}", server_->port());
        origin_ = "http://" + host_;
    }

    // Opens the panel as the browser does and gives the cookie it was handed.
    std::string openPanel() {
        const std::string url = server_->newPanelUrl();
        EXPECT_TRUE(url.starts_with(origin_ + "/?ticket="));
        const std::string reply = get(url.substr(origin_.size()), "Sec-Fetch-Site: none\r\n");
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 303 ")) << reply;
        std::smatch cookie;
        // The capture stops before the semicolon, because a browser sends back only name and
        // value, not the attributes. Without a match the function returns an empty string and the
        // test goes on, with the failure recorded.
        EXPECT_TRUE(std::regex_search(reply, cookie, std::regex("Set-Cookie: (varnelo_panel=[0-9a-f]{64}); ")));
        return cookie[1];
    }

    // Each line in fields must bring its own "\r\n", since the text is put straight before the
    // Connection line.
    std::string get(const std::string& target, const std::string& fields = {}) {
        return exchange(server_->port(), fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}Connection: close\r\n\r\n",
                                                     target, host_, fields));
    }

    // Adds no Host, Origin or Cookie of its own, so that a test can leave out or falsify each of
    // them through fields.
    std::string call(const std::string& envelope, const std::string& fields, const std::string& target = "/call") {
        return exchange(server_->port(), fmt::format("POST {} HTTP/1.1\r\n{}Content-Type: application/json\r\n"
                                                     "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                                     target, fields, envelope.size(), envelope));
    }

    // Declared before server_ and so destroyed after it, because the server works on this same
    // model. The settings are read through app_ at each call, not when the fixture is built.
    page::PanelModel model_{[this] { return app_->GetConfig(); }};
    std::unique_ptr<PanelServer> server_;
    std::string host_;
    std::string origin_;
};

TEST_F(PanelServerTest, TheOpeningTicketBecomesTheCookieThatServesThePage) {
    const std::string url = server_->newPanelUrl();
    const std::string target = url.substr(origin_.size());
    const std::string opened = get(target);
    EXPECT_TRUE(opened.starts_with("HTTP/1.1 303 See Other\r\n")) << opened;
    // The redirect leads to the bare path, so the spent ticket does not stay in the browser's
    // address.
    EXPECT_NE(opened.find("\r\nLocation: /\r\n"), std::string::npos);
    EXPECT_NE(opened.find("; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
    EXPECT_TRUE(get(target).starts_with("HTTP/1.1 403 ")) << "the ticket is spent";

    // Needs a new ticket, which openPanel asks for, as the first one has been used up above.
    const std::string cookie = openPanel();
    const std::string page = get("/", "Cookie: " + cookie + "\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_TRUE(page.ends_with("\r\n\r\npage\n"));
    EXPECT_NE(page.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);
    // Without such a header a browser does not let scripts of other origins read the reply.
    EXPECT_EQ(page.find("Access-Control"), std::string::npos);
    EXPECT_NE(get("/assets/page.js", "Cookie: " + cookie + "\r\n").find("Content-Type: text/javascript"),
              std::string::npos);
    EXPECT_TRUE(get("/missing.js", "Cookie: " + cookie + "\r\n").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(get("/").starts_with("HTTP/1.1 403 ")) << "without the cookie";
}

TEST_F(PanelServerTest, TheHistorysTicketSendsTheBrowserBackToTheHistory) {
    const std::string url = server_->newHistoryUrl();
    ASSERT_TRUE(url.starts_with(origin_ + "/history.html?ticket=")) << url;
    const std::string target = url.substr(origin_.size());
    // The same exchange as for the panel, except that Location keeps the page the ticket was made
    // for.
    const std::string opened = get(target, "Sec-Fetch-Site: none\r\n");
    EXPECT_TRUE(opened.starts_with("HTTP/1.1 303 See Other\r\n")) << opened;
    EXPECT_NE(opened.find("\r\nLocation: /history.html\r\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("Set-Cookie: varnelo_panel="), std::string::npos);
    EXPECT_TRUE(get(target).starts_with("HTTP/1.1 403 ")) << "the ticket is spent";
    // The panel's tickets and the history's are one kind: each good once.
    EXPECT_NE(server_->newHistoryUrl(), url);
}

TEST_F(PanelServerTest, ARefusedCallRunsNothing) {
    const std::string cookie = openPanel();
    // The complete set of fields that gets a call through; the rows below each lack or falsify
    // part of it.
    const std::string own = fmt::format("Host: {}\r\nOrigin: {}\r\nCookie: {}\r\n", host_, origin_, cookie);
    const std::string start = R"({"id":7,"name":"main.App.ToggleServer","args":[true,"0"]})";
    // In the fifth row Host and Origin agree with each other, so comparing just those two would
    // let it pass; they have to match the server's own address.
    for (const std::string& fields : {
             fmt::format("Host: {}\r\nOrigin: {}\r\n", host_, origin_),
             fmt::format("Host: {}\r\nOrigin: {}\r\nCookie: varnelo_panel=0\r\n", host_, origin_),
             fmt::format("Host: {}\r\nCookie: {}\r\n", host_, cookie),
             fmt::format("Host: {}\r\nOrigin: http://attacker.example\r\nCookie: {}\r\n", host_, cookie),
             fmt::format("Host: attacker.example:{}\r\nOrigin: http://attacker.example:{}\r\nCookie: {}\r\n",
                         server_->port(), server_->port(), cookie),
             own + "Sec-Fetch-Site: same-site\r\n",
         }) {
        SCOPED_TRACE(fields);
        const std::string reply = call(start, fields);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
        EXPECT_EQ(reply.find("Access-Control"), std::string::npos);
    }
    // Has to be checked before the accepted call below, which does start the service.
    EXPECT_FALSE(std::filesystem::exists(configPath())) << "no start was saved";
    EXPECT_EQ(readLog().find("HTTP Service starting"), std::string::npos);

    // The same envelope now runs, which shows that the fields caused the refusals and not the call
    // itself.
    const std::string reply = call(start, own);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"id\":7,\"result\":\"Started\"}")) << reply;
    EXPECT_NE(reply.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
    // The number 1 is not taken for true. The failure comes back inside the reply envelope, under
    // the id of the call.
    EXPECT_TRUE(
        call(R"({"id":8,"name":"main.App.ToggleServer","args":[1,"0"]})", own)
            .ends_with(
                R"({"id":8,"error":"error parsing arguments: json: cannot unmarshal number into value of type bool"})"));
}

TEST_F(PanelServerTest, AStreamGetsTheStateThenEveryChangeWholeAndInOrder) {
    const std::string cookie = openPanel();
    // Applied before the stream is opened; the first event must still show an empty "lines".
    model_.applyEvent("log", std::string("before anyone listens"));

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket stream(io);
    stream.connect({asio::ip::address_v4::loopback(), server_->port()});
    asio::write(stream, asio::buffer(fmt::format("GET /events HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n"
                                                 "Accept: text/event-stream\r\n\r\n",
                                                 host_, cookie)));
    std::string received;
    asio::read_until(stream, asio::dynamic_buffer(received), "\r\n\r\n");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
    EXPECT_NE(received.find("\r\nContent-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("\r\nConnection: close\r\n"), std::string::npos) << received;
    // read_until may read beyond the blank line, so only the head is cut off and any event bytes
    // already received are kept.
    received.erase(0, received.find("\r\n\r\n") + 4);

    asio::read_until(stream, asio::dynamic_buffer(received), "\n\n");
    EXPECT_EQ(received,
              "data: {\"name\":\"state\",\"items\":[{\"port\":\"8899\",\"is_running\":false,\"lines\":[]}]}\n\n")
        << "the settings, and nothing logged before the first page";
    received.clear();

    // The text holds a line break, quotes and markup signs. A raw line break would split the
    // event, so it must arrive as "\n" in JSON, while <, > and & arrive as they are.
    for (int i = 0; i < 50; ++i) model_.applyEvent("log", fmt::format("line {} <a&b>\n\"q\"", i));
    model_.applyEvent("status_change", false);
    asio::read_until(stream, asio::dynamic_buffer(received), "status_change");
    asio::read_until(stream, asio::dynamic_buffer(received), "\n\n");

    // Each event is one "data:" line, its text escaped and stamped.
    const std::regex logEvent(R"(data: \{"name":"log","items":\["line (\d+) <a&b>\\n\\"q\\"",\d{13}\]\}\n\n)");
    std::smatch event;
    std::string_view rest = received;
    for (int i = 0; i < 50; ++i) {
        // The match results point into this copy, so it has to stay alive until the length is
        // taken from them below.
        const std::string text(rest);
        // match_continuous allows a match only at the very start, so stray bytes between two
        // events, or an event out of order, fail the test.
        ASSERT_TRUE(std::regex_search(text, event, logEvent, std::regex_constants::match_continuous)) << text;
        EXPECT_EQ(event[1], std::to_string(i));
        rest.remove_prefix(static_cast<std::size_t>(event.length(0)));
    }
    // With the 50 log events cut off, exactly one event may remain.
    EXPECT_EQ(rest, "data: {\"name\":\"status_change\",\"items\":[false]}\n\n");
}

class PanelServerHistoryTest : public PanelServerTest {
protected:
    // Does not call the base SetUp, so just one server is started, this time with a history. The
    // cookie is fetched last because openPanel needs the running server.
    void SetUp() override {
        startServer(HistorySource{
            .answer = [](std::string_view envelope) { return "answered " + std::string(envelope); },
            .changed = [this] { return changed_.exchange(false); },
            .thumbnail =
                [](std::uint64_t id, std::function<void(std::optional<std::string>)> done) {
                    // Answered from another thread, as the thumbnails' worker does.
                    std::thread([id, done = std::move(done)] {
                        // Only id 7 has a picture; the empty answer for other ids is what the
                        // server turns into a 404.
                        done(id == 7 ? std::optional<std::string>("\x89PNG") : std::nullopt);
                    }).detach();
                },
            .unwatched = [this] { unwatched_ = true; },
        });
        cookie_ = openPanel();
    }

    // Loads the history page and gives the token it was served with.
    std::string loadPage() {
        const std::string page = get("/history.html", "Cookie: " + cookie_ + "\r\n");
        std::smatch token;
        // The pattern itself contains a parenthesis followed by a quote, which would end a plain
        // raw string; hence the "re" delimiter.
        EXPECT_TRUE(std::regex_search(page, token, std::regex(R"re(content="([0-9a-f]{64})")re"))) << page;
        return token[1];
    }

    // The token travels in a header field here, but in the query for thumbnails and events, since
    // an image or an EventSource cannot set header fields.
    std::string callHistory(const std::string& token) {
        return call(
            R"({"id":1})",
            fmt::format("Host: {}\r\nOrigin: {}\r\nCookie: {}\r\nX-Page-Token: {}\r\n", host_, origin_, cookie_, token),
            "/history/call");
    }

    std::string thumbnail(const std::string& query) {
        return get("/history/thumbnail?" + query, "Cookie: " + cookie_ + "\r\n");
    }

    // Both flags are atomic because the test's thread and the server's callbacks use them at the
    // same time.
    std::atomic<bool> changed_ = false;
    std::atomic<bool> unwatched_ = false;
    std::string cookie_;
};

TEST_F(PanelServerHistoryTest, EveryRequestNeedsTheTokenOfARecentLoadOfThePage) {
    const std::string first = loadPage();
    const std::string second = loadPage();
    EXPECT_NE(first, second) << "each load has a token of its own";

    // The first token still works after a second load, so two open history pages do not shut each
    // other out.
    EXPECT_TRUE(callHistory(first).ends_with("\r\n\r\nanswered {\"id\":1}"));
    // No token, one of the right length, and a real one short of its first character.
    for (const std::string& refused : {std::string(), std::string(64, '0'), first.substr(1)}) {
        EXPECT_TRUE(callHistory(refused).starts_with("HTTP/1.1 403 ")) << refused;
        EXPECT_TRUE(thumbnail("id=7&token=" + refused).starts_with("HTTP/1.1 403 ")) << refused;
    }
    const std::string png = thumbnail("id=7&token=" + second);
    EXPECT_TRUE(png.starts_with("HTTP/1.1 200 ")) << png;
    EXPECT_NE(png.find("\r\nContent-Type: image/png\r\n"), std::string::npos);
    EXPECT_TRUE(png.ends_with("\r\n\r\n\x89PNG"));
    // The token is good, so these get 404 and not 403. An id must be a whole decimal number that
    // fits 64 bits: "7x" has a tail, "-7" a sign, and the row of nines is too large.
    for (const char* none : {"id=8", "id=", "id=7x", "id=-7", "id=99999999999999999999999"}) {
        EXPECT_TRUE(thumbnail(std::string(none) + "&token=" + second).starts_with("HTTP/1.1 404 ")) << none;
    }

    // kKept newer loads push the first token out of the set that is remembered.
    for (std::size_t i = 0; i < PageTokens::kKept; ++i) loadPage();
    EXPECT_TRUE(callHistory(first).starts_with("HTTP/1.1 403 ")) << "an old load's token lapses";
    EXPECT_TRUE(get("/history.html").starts_with("HTTP/1.1 403 ")) << "the door comes first";
}

TEST_F(PanelServerHistoryTest, APageHearsOfChangedRecords) {
    const std::string token = loadPage();
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket stream(io);
    stream.connect({asio::ip::address_v4::loopback(), server_->port()});
    asio::write(stream, asio::buffer(fmt::format("GET /history/events?token={} HTTP/1.1\r\nHost: {}\r\n"
                                                 "Cookie: {}\r\n\r\n",
                                                 token, host_, cookie_)));
    std::string received;
    asio::read_until(stream, asio::dynamic_buffer(received), "\r\n\r\n");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
    received.erase(0, received.find("\r\n\r\n") + 4);

    // Set once the stream is open, because the callback clears the flag as it reads it. One change
    // therefore gives one event, which names no records.
    changed_ = true;
    asio::read_until(stream, asio::dynamic_buffer(received), "\n\n");
    EXPECT_EQ(received, "data: {\"name\":\"changed\",\"items\":[]}\n\n");

    EXPECT_FALSE(unwatched_);
    stream.close();
    // The server notices the closed connection on its own thread, so the test waits up to 200
    // times 10 ms, about two seconds, and stops as soon as the flag is set.
    for (int i = 0; i < 200 && !unwatched_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(unwatched_) << "the last page that listened has gone";
}

}  // namespace
}  // namespace varnelo::panel
