/*
 * Feeds hand-made requests to PanelDoor and checks whether decide answers Admit, Exchange or
 * Refuse; no socket is involved. A ticket from newTicket, sent as "ticket=" in the query, is
 * traded once for an Exchange, and after that the cookie is what gets a request admitted. Spent
 * tickets are remembered by the door that made them, so the table tests build a new door for each
 * row.
 */
#include "panel/panel_door.h"

#include <gtest/gtest.h>

namespace varnelo::panel {
namespace {

using Kind = DoorDecision::Kind;

// The port is part of the match: 5000 here and in kOrigin must equal the port given to PanelDoor's
// constructor.
constexpr std::string_view kHost = "127.0.0.1:5000";
constexpr std::string_view kOrigin = "http://127.0.0.1:5000";
constexpr std::string_view kCookie = "varnelo_panel=key";

// Builds a request that the door admits unchanged for GET "/", so a test can alter one field and
// put the refusal down to that field. The request keeps views of method and path, so their text
// must outlive it; the literals used here do.
DoorRequest pageRequest(std::string_view method, std::string_view path) {
    return DoorRequest{.method = method,
                       .path = path,
                       .rawQuery = {},
                       .host = kHost,
                       .origin = std::nullopt,
                       .fetchSite = "same-origin",
                       .cookie = kCookie};
}

TEST(PanelDoor, ATicketOpensThePanelOnceAndOnlyFromThePanelsOwnAddress) {
    PanelDoor door(5000, "key");
    const std::string ticket = door.newTicket();
    const std::string query = "ticket=" + ticket;
    auto opening = DoorRequest{.method = "GET",
                               .path = "/",
                               .rawQuery = query,
                               .host = kHost,
                               .origin = std::nullopt,
                               .fetchSite = "none",
                               .cookie = std::nullopt};

    // Refused requests leave the ticket unused.
    auto rebound = opening;
    rebound.host = "attacker.example:5000";
    EXPECT_EQ(door.decide(rebound).kind, Kind::Refuse);
    auto fromPage = opening;
    fromPage.fetchSite = "cross-site";
    EXPECT_EQ(door.decide(fromPage).kind, Kind::Refuse);

    EXPECT_EQ(door.decide(opening).kind, Kind::Exchange);
    EXPECT_EQ(door.decide(opening).kind, Kind::Refuse) << "a ticket is good once";

    auto guessed = opening;
    // As long as a real ticket, so the length cannot be what gives the guess away.
    const std::string wrong = "ticket=" + std::string(ticket.size(), '0');
    guessed.rawQuery = wrong;
    EXPECT_EQ(door.decide(guessed).kind, Kind::Refuse);
    EXPECT_EQ(ticket.size(), 64u);
    EXPECT_NE(door.newTicket(), ticket);
}

TEST(PanelDoor, ATicketOpensEitherPageAndTheBrowserGoesOnToThatPage) {
    EXPECT_EQ(PanelDoor::ticketTarget("t"), "/?ticket=t");
    EXPECT_EQ(PanelDoor::ticketTarget("t", DoorPage::History), "/history.html?ticket=t");
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view path;
        std::optional<std::string_view> cookie;
        Kind kind;
        std::string_view location;  // of an Exchange
        bool ticketLeft;            // the ticket still opens the panel afterwards
    };
    for (const Case& c : {
             // A ticket on a page is exchanged even when the cookie alone would do, as in the
             // third row, so it is spent there too. A request that is refused, or admitted by its
             // cookie on another path, leaves the ticket usable.
             Case{"the panel", "GET", "/", std::nullopt, Kind::Exchange, "/", false},
             Case{"the history", "GET", "/history.html", std::nullopt, Kind::Exchange, "/history.html", false},
             Case{"the history with its cookie", "GET", "/history.html", kCookie, Kind::Exchange, "/history.html",
                  false},
             // Only the two pages take a ticket: elsewhere it is no key.
             Case{"another file", "GET", "/index.html", std::nullopt, Kind::Refuse, "", true},
             Case{"another file, with the cookie", "GET", "/assets/index.js", kCookie, Kind::Admit, "", true},
             Case{"the history's folder form", "GET", "/history.html/", std::nullopt, Kind::Refuse, "", true},
             Case{"a read of the head only", "HEAD", "/history.html", std::nullopt, Kind::Refuse, "", true},
         }) {
        SCOPED_TRACE(c.name);
        PanelDoor door(5000, "key");
        const std::string query = "ticket=" + door.newTicket();
        DoorRequest request = pageRequest(c.method, c.path);
        request.rawQuery = query;
        request.fetchSite = "none";
        request.cookie = c.cookie;
        const DoorDecision decision = door.decide(request);
        EXPECT_EQ(decision.kind, c.kind);
        if (c.kind == Kind::Exchange) {
            EXPECT_EQ(decision.location, c.location);
        }
        // Shows whether the first request spent the ticket. Without a cookie only the ticket can
        // open "/": after the refused "/index.html" row it still gives Exchange, after the "/" row
        // it gives Refuse.
        DoorRequest again = pageRequest("GET", "/");
        again.rawQuery = query;
        again.cookie = std::nullopt;
        EXPECT_EQ(door.decide(again).kind, c.ticketLeft ? Kind::Exchange : Kind::Refuse);
    }
}

TEST(PanelDoor, TheCookieSaysWhoThePageIs) {
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending
    // it with requests that other sites start.
    EXPECT_EQ(PanelDoor(5000, "key").cookieHeader(), "varnelo_panel=key; Path=/; HttpOnly; SameSite=Strict");
    struct Case {
        const char* name;
        std::optional<std::string_view> cookie;
        Kind kind;
    };
    // Blanks around the value are ignored, but the value must match in full: "kez" differs in its
    // last letter and "key1" only begins with the key. Two cookies of the same name are refused
    // even though the first one is right.
    for (const Case& c : {
             Case{"the key", kCookie, Kind::Admit},
             Case{"among others", "a=1; varnelo_panel=key ; b=2", Kind::Admit},
             Case{"no cookie", std::nullopt, Kind::Refuse},
             Case{"another cookie", "a=1", Kind::Refuse},
             Case{"wrong key", "varnelo_panel=kez", Kind::Refuse},
             Case{"key with a tail", "varnelo_panel=key1", Kind::Refuse},
             Case{"a second one planted beside it", "varnelo_panel=key; varnelo_panel=x", Kind::Refuse},
         }) {
        SCOPED_TRACE(c.name);
        PanelDoor door(5000, "key");
        // This path takes no ticket, so the cookie alone decides the outcome.
        auto request = pageRequest("GET", "/assets/index.js");
        request.cookie = c.cookie;
        EXPECT_EQ(door.decide(request).kind, c.kind);
    }
}

TEST(PanelDoor, OnlyThePanelsOwnHostAndOriginGetIn) {
    struct Case {
        const char* name;
        DoorRequest request;
        Kind kind;
    };
    // Takes the request by value and returns the changed copy, so one row's change never reaches
    // another row.
    auto with = [](DoorRequest request, auto change) {
        change(request);
        return request;
    };
    const DoorRequest get = pageRequest("GET", "/");
    DoorRequest call = pageRequest("POST", "/call");
    call.origin = kOrigin;
    // A POST must name the panel's own origin, while a GET may leave the origin out but not name a
    // foreign one. A missing fetch site passes, a missing host does not. Another port on the same
    // host counts as "same-site" to a browser, not "same-origin", and is refused.
    for (const Case& c : {
             Case{"page", get, Kind::Admit},
             Case{"call from the page", call, Kind::Admit},
             Case{"call without origin", with(call, [](DoorRequest& r) { r.origin.reset(); }), Kind::Refuse},
             Case{"call from another port of this host",
                  with(call, [](DoorRequest& r) { r.origin = "http://127.0.0.1:5001"; }), Kind::Refuse},
             Case{"call from an opaque origin", with(call, [](DoorRequest& r) { r.origin = "null"; }), Kind::Refuse},
             Case{"same site, other port", with(get, [](DoorRequest& r) { r.fetchSite = "same-site"; }), Kind::Refuse},
             Case{"cross site", with(get, [](DoorRequest& r) { r.fetchSite = "cross-site"; }), Kind::Refuse},
             Case{"typed address", with(get, [](DoorRequest& r) { r.fetchSite = "none"; }), Kind::Admit},
             Case{"older browser, no fetch site", with(get, [](DoorRequest& r) { r.fetchSite.reset(); }), Kind::Admit},
             Case{"rebound name", with(get, [](DoorRequest& r) { r.host = "attacker.example:5000"; }), Kind::Refuse},
             Case{"localhost", with(get, [](DoorRequest& r) { r.host = "localhost:5000"; }), Kind::Refuse},
             Case{"other port", with(get, [](DoorRequest& r) { r.host = "127.0.0.1:5001"; }), Kind::Refuse},
             Case{"no host", with(get, [](DoorRequest& r) { r.host.reset(); }), Kind::Refuse},
             Case{"origin on a read from elsewhere",
                  with(get, [](DoorRequest& r) { r.origin = "http://attacker.example"; }), Kind::Refuse},
         }) {
        SCOPED_TRACE(c.name);
        PanelDoor door(5000, "key");
        EXPECT_EQ(door.decide(c.request).kind, c.kind);
    }
}

TEST(PanelDoor, SecretsCompareWhole) {
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    // A secret that is only the beginning of the other is no match, and neither is an empty one.
    EXPECT_FALSE(sameSecret("abc", "ab"));
    EXPECT_FALSE(sameSecret("", "a"));
}

}  // namespace
}  // namespace varnelo::panel
