/*
 * Serves the control panel and, when given a HistorySource, the download history over HTTP on a
 * loopback port. start() builds the chain through which a request reaches admit(), where the door
 * refuses it, trades its ticket for a cookie or lets it go on to a handler. Page calls are
 * answered from tasks and resumed later, while the event handlers keep a stream open and forward
 * what PanelModel or HistoryFeed sends. History requests are checked a second time, against the
 * token that historyPage() wrote into the page. The handlers share one State, which the destructor
 * winds down in a fixed order.
 */
#include "panel/panel_server.h"

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <thread>

#include "concurrency/task_group.h"
#include "http/layers.h"
#include "http/server.h"
#include "panel/history_feed.h"
#include "panel/page_tokens.h"
#include "panel/panel_door.h"
#include "platform/secret_token.h"

namespace varnelo::panel {

namespace beasthttp = boost::beast::http;

namespace {

// The page's calls and settings are small; anything bigger is no page's.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;

void replyPlain(http::RequestContext& ctx, beasthttp::status status) {
    ctx.text(static_cast<unsigned>(status), "text/plain; charset=utf-8",
             fmt::format("{} {}", static_cast<unsigned>(status), std::string_view(beasthttp::obsolete_reason(status))));
}

// Nothing of the panel is kept by the browser, guessed at, or shown inside
// another page. Images may also be data: URLs, as the pages' small icons
// are built (an image runs no script and fetches nothing).
void panelFields(http::RequestContext& ctx) {
    ctx.setHeader("Cache-Control", "no-store");
    ctx.setHeader("X-Content-Type-Options", "nosniff");
    ctx.setHeader("Content-Security-Policy",
                  "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none';"
                  " form-action 'none'");
    // The fields are set before the rest of the chain runs, so the replies that admit() writes
    // itself, 403 and 303, carry them too.
    ctx.next();
}

// Where the history page's served copy takes its load's token.
constexpr std::string_view kTokenMark = "__PAGE_TOKEN__";

// The whole text must be one unsigned decimal number that fits 64 bits. "42" gives 42; "42x" stops
// before its end, "-1" and "" hold no number to read, and 18446744073709551616 is one too large,
// so these four give nothing.
std::optional<std::uint64_t> recordId(std::string_view text) {
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

}  // namespace

// What the handlers work on. They hold a plain pointer to it, so it must stay at one address from
// start() until the server's thread and the calls have been joined.
struct PanelServer::State {
    State(page::PageApi a, page::PageFiles f, page::PanelModel& m, std::optional<HistorySource> h)
        : api(a), files(std::move(f)), model(m), history(std::move(h)) {
        if (history) feed.emplace(history->changed);
    }

    // Every request passes the door first; a refused one runs nothing else.
    void admit(http::RequestContext& ctx);
    // A call may wait (a stop of the service takes up to two seconds), and
    // several may run at once: each runs on a task of its own.
    void call(http::RequestContext& ctx);
    // The state first, then each change; JSON keeps line ends escaped, so
    // each is one "data:" line.
    void events(http::RequestContext& ctx);
    void file(http::RequestContext& ctx);

    // The history's page and requests; each request must hold a token.
    void historyPage(http::RequestContext& ctx);
    bool holdsToken(http::RequestContext& ctx, std::string_view token);
    void historyCall(http::RequestContext& ctx);
    void historyEvents(http::RequestContext& ctx);
    void thumbnail(http::RequestContext& ctx);

    page::PageApi api;
    page::PageFiles files;
    // Borrowed: the model must outlive the server, since open streams are subscribed to it and
    // unsubscribe as they close.
    page::PanelModel& model;
    std::optional<HistorySource> history;
    PageTokens tokens;
    // Set exactly when `history` is; the history handlers use both without checking, as their
    // routes are added under the same condition.
    std::optional<HistoryFeed> feed;
    // Made once the port is known, before the first request is served.
    std::optional<PanelDoor> door;
    concurrency::TaskGroup calls;
    std::unique_ptr<http::Server> server;
    std::thread serving;
    // Written by the serving thread without a lock, so it may be read only after `serving` has
    // been joined.
    Result<void> served;
};

void PanelServer::State::admit(http::RequestContext& ctx) {
    const DoorDecision decision = door->decide(DoorRequest{
        .method = ctx.method(),
        .path = ctx.path(),
        .rawQuery = ctx.rawQuery(),
        .host = ctx.header("Host"),
        .origin = ctx.header("Origin"),
        .fetchSite = ctx.header("Sec-Fetch-Site"),
        .cookie = ctx.header("Cookie"),
    });
    switch (decision.kind) {
    case DoorDecision::Kind::Refuse: replyPlain(ctx, beasthttp::status::forbidden); return ctx.abort();
    case DoorDecision::Kind::Exchange:
        // The ticket leaves the address bar and the history at once.
        ctx.setHeader("Location", decision.location);
        // The cookie has to travel with the redirect: the next request comes without the ticket,
        // and the door would refuse it with no cookie to show.
        ctx.setHeader("Set-Cookie", door->cookieHeader());
        // 303 makes the browser fetch the location with GET. A used ticket is already erased, so
        // loading the old address again gets 403.
        replyPlain(ctx, beasthttp::status::see_other);
        return ctx.abort();
    case DoorDecision::Kind::Admit: return ctx.next();
    }
}

void PanelServer::State::call(http::RequestContext& ctx) {
    calls.spawn([this, later = ctx.defer(), body = ctx.body()] {
        // The answer is worked out here, on the task, while the capture is being built; the
        // function handed to resume() just writes the finished text.
        later.resume([answer = api.answer(body)](http::RequestContext& ctx) {
            ctx.text(200, "application/json; charset=utf-8", answer);
        });
    });
}

void PanelServer::State::events(http::RequestContext& ctx) {
    ctx.setHeader("Content-Type", "text/event-stream; charset=utf-8");
    const auto stream = ctx.openStream();
    // The empty line after the data ends one event; without it the browser would go on collecting
    // and deliver nothing.
    const auto subscription =
        model.subscribe([stream](const std::string& message) { stream->send("data: " + message + "\n\n"); });
    stream->whenClosed([this, subscription] { model.unsubscribe(subscription); });
}

void PanelServer::State::file(http::RequestContext& ctx) {
    if (ctx.method() != "GET" && ctx.method() != "HEAD") return replyPlain(ctx, beasthttp::status::method_not_allowed);
    const auto found = files.open(ctx.path());
    if (!found) return replyPlain(ctx, beasthttp::status::not_found);
    ctx.text(200, found->mimeType, std::string(found->content));
}

void PanelServer::State::historyPage(http::RequestContext& ctx) {
    const auto found = files.open(ctx.path());
    if (!found) return replyPlain(ctx, beasthttp::status::not_found);
    std::string page(found->content);
    if (const auto mark = page.find(kTokenMark); mark != std::string::npos) {
        // A token is issued only when there is a mark to replace, so a page without one pushes no
        // other load's token out. With eight kept, the ninth load makes the first one's token
        // lapse, and requests from that older page then get 403.
        page.replace(mark, kTokenMark.size(), tokens.issue());
    }
    ctx.text(200, found->mimeType, std::move(page));
}

// False means that the 403 has already been written: the caller must return at once and neither
// reply again nor defer.
bool PanelServer::State::holdsToken(http::RequestContext& ctx, std::string_view token) {
    if (tokens.holds(token)) return true;
    replyPlain(ctx, beasthttp::status::forbidden);
    return false;
}

void PanelServer::State::historyCall(http::RequestContext& ctx) {
    // A missing header becomes an empty token, which PageTokens never accepts.
    if (!holdsToken(ctx, ctx.header("X-Page-Token").value_or(""))) return;
    calls.spawn([this, later = ctx.defer(), body = ctx.body()] {
        later.resume([answer = history->answer(body)](http::RequestContext& ctx) {
            ctx.text(200, "application/json; charset=utf-8", answer);
        });
    });
}

void PanelServer::State::historyEvents(http::RequestContext& ctx) {
    // The browser's EventSource cannot set request headers, so the token comes in the query here
    // rather than in X-Page-Token.
    if (!holdsToken(ctx, ctx.query("token"))) return;
    ctx.setHeader("Content-Type", "text/event-stream; charset=utf-8");
    const auto stream = ctx.openStream();
    const auto subscription =
        feed->subscribe([stream](const std::string& message) { stream->send("data: " + message + "\n\n"); });
    stream->whenClosed([this, subscription] {
        // With two pages listening, the first to close gets false and nothing more happens; the
        // second gets true and `unwatched` runs. The source may leave that function empty, hence
        // the check before the call.
        if (feed->unsubscribe(subscription) && history->unwatched) history->unwatched();
    });
}

void PanelServer::State::thumbnail(http::RequestContext& ctx) {
    if (!holdsToken(ctx, ctx.query("token"))) return;
    const auto id = recordId(ctx.query("id"));
    // A malformed id gets the same 404 as a record without a thumbnail, and the source is not
    // asked.
    if (!id) return replyPlain(ctx, beasthttp::status::not_found);
    // `done` may run on another thread after this handler has returned, so it holds the deferred
    // reply and not `ctx`; the inner `ctx` is the one that resume() passes in.
    history->thumbnail(*id, [later = ctx.defer()](std::optional<std::string> png) {
        later.resume([png = std::move(png)](http::RequestContext& ctx) mutable {
            if (!png) return replyPlain(ctx, beasthttp::status::not_found);
            ctx.text(200, "image/png", std::move(*png));
        });
    });
}

Result<std::unique_ptr<PanelServer>> PanelServer::start(page::PageApi api, page::PageFiles files,
                                                        page::PanelModel& model, std::optional<HistorySource> history) {
    auto state = std::make_shared<State>(api, std::move(files), model, std::move(history));
    State* s = state.get();
    auto router = std::make_shared<http::Router>(http::TrailingSlash::Exact);
    router->use(http::recovery());
    router->use(panelFields);
    // After panelFields, so that refusals carry its fields, and ahead of the handlers, so that
    // none runs for a request the door turned away.
    router->use([s](http::RequestContext& ctx) { s->admit(ctx); });
    router->add("POST", "/call", {[s](http::RequestContext& ctx) { s->call(ctx); }});
    router->add("GET", "/events", {[s](http::RequestContext& ctx) { s->events(ctx); }});
    if (s->history) {
        router->add("GET", "/history.html", {[s](http::RequestContext& ctx) { s->historyPage(ctx); }});
        router->add("POST", "/history/call", {[s](http::RequestContext& ctx) { s->historyCall(ctx); }});
        router->add("GET", "/history/events", {[s](http::RequestContext& ctx) { s->historyEvents(ctx); }});
        router->add("GET", "/history/thumbnail", {[s](http::RequestContext& ctx) { s->thumbnail(ctx); }});
    }
    router->noRoute({[s](http::RequestContext& ctx) { s->file(ctx); }});
    // Port "0" lets the system choose a free one. The door compares Host and Origin with the real
    // port, so it can be made only in onListening, together with a fresh session key for this run.
    s->server = std::make_unique<http::Server>(
        router, http::ServerOptions{
                    .port = "0",
                    .headerLimit = kHeaderLimit,
                    .bodyLimit = kBodyLimit,
                    .ipv6 = false,
                    .loops = 1,
                    .onListening = [s](std::uint16_t port) { s->door.emplace(port, platform::secretToken()); },
                });
    s->serving = std::thread([s] { s->served = s->server->listenAndServe(); });
    if (!s->server->waitUntilListening()) {
        // The join comes before `served` is read, so that the serving thread has finished writing
        // it. It is also needed because destroying a thread that is still joinable ends the
        // program.
        s->serving.join();
        return s->served.error();
    }
    return std::unique_ptr<PanelServer>(new PanelServer(std::move(state)));
}

PanelServer::~PanelServer() {
    // The streams end, and the calls still running finish, before what they
    // use goes.
    state_->server->closeAll();
    // Closing the server has to come first: listenAndServe() would otherwise keep running and this
    // join would not return.
    state_->serving.join();
    // Last, because request handlers are what add calls. The tasks use `api`, `history` and the
    // deferred replies, so State must not go before they are done.
    state_->calls.joinAll();
}

std::uint16_t PanelServer::port() const { return state_->server->boundPort(); }

std::string PanelServer::newPanelUrl() {
    return state_->door->origin() + PanelDoor::ticketTarget(state_->door->newTicket(), DoorPage::Panel);
}

std::string PanelServer::newHistoryUrl() {
    return state_->door->origin() + PanelDoor::ticketTarget(state_->door->newTicket(), DoorPage::History);
}

}  // namespace varnelo::panel
