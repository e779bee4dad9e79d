/*
 * Sends requests through a Router in memory and compares the whole outcome: status, headers, body
 * and whether a log line was written. The fixture's router carries the log, recovery and CORS
 * layers, and a table covers matches, misses, preflights, faults and trailing-slash redirects.
 * What a reply lacks matters as much as what it holds, since a missing CORS header and log line
 * show that the layers did not run. A separate router checks which Host values are let in.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "http/layers.h"
#include "http/request_target.h"
#include "support/local_loop.h"

namespace varnelo::http {
namespace {

namespace beasthttp = boost::beast::http;

// The parts of a response that the tests compare. A header that the response lacks reads as an
// empty string, and sent is true only for exactly one send, so a reply sent twice fails just like
// one never sent.
struct Reply {
    unsigned status = 0;
    std::string contentType, location, allowOrigin, body;
    bool sent = false;
};

// Runs one request through `router` without a socket.
Reply serve(const Router& router, beasthttp::verb method, const std::string& target,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request(method, target, 11);
    for (const auto& [name, value] : headers) request.set(name, value);
    // The result is used below without a check, so targets given to this helper must be ones that
    // parse.
    auto parsed = parseRequestTarget(target);
    const auto local = testing::serveLocally(request, parsed->path, parsed->rawQuery,
                                             [&router](RequestContext& ctx) { router.serve(ctx); });
    const Response& response = local.response;
    auto field = [&response](std::string_view name) { return std::string(response[name]); };
    return Reply{response.result_int(), field("Content-Type"), field("Location"), field("Access-Control-Allow-Origin"),
                 response.body(),       local.sends == 1};
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        // The order of the layers counts: the log comes before recovery, so a handler that throws
        // is still logged, with the 500 that recovery made of it. The lambdas here keep a pointer
        // to the fixture, whose members they fill.
        router.use(accessLog([this](std::string_view line) { lines.emplace_back(line); }));
        router.use(recovery());
        router.use(corsMiddleware());
        router.add("GET", "/check", {[this](RequestContext& ctx) {
                       ++handled;
                       ctx.json(200, {{"q", ctx.query("url")}});
                   }});
        router.add("POST", "/record", {[](RequestContext& ctx) { ctx.json(200, {{"status", std::string("ok")}}); }});
        router.add("GET", "/empty", {[](RequestContext&) {}});
        // Throws after it has already written a reply. The expected 500 has no body and no content
        // type, so the partial JSON must be discarded, while the CORS header stays.
        router.add("GET", "/boom", {[](RequestContext& ctx) {
                       ctx.json(200, {{"partial", true}});
                       throw std::runtime_error("store handle is absent");
                   }});
    }

    Router router;
    std::vector<std::string> lines;
    int handled = 0;
};

TEST_F(RouterTest, AnswersEachKindOfRequest) {
    struct Case {
        const char* name;
        beasthttp::verb method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        Reply expected;
        bool logged;
    };
    const std::string json = "application/json; charset=utf-8";
    // A path that matches a route once its last slash is taken off is redirected ahead of the
    // layers, hence no CORS header and no log line: 301 with a small page for GET, 307 for POST so
    // that the client repeats the method and body. X-Forwarded-Prefix is cleaned as a path first
    // and then loses characters such as $ and the dot: /api/../v1//x$y becomes /v1/x$y and then
    // /v1/xy. Two leading slashes shrink to one, since browsers read //name as another host.
    const Case cases[] = {
        {"route", beasthttp::verb::get, "/check?url=a+b", {}, {200, json, "", "*", R"({"q":"a b"})"}, true},
        {"escaped_route", beasthttp::verb::get, "/%63heck?url=x", {}, {200, json, "", "*", R"({"q":"x"})"}, true},
        {"case_sensitive",
         beasthttp::verb::get,
         "/CHECK",
         {},
         {404, "text/plain", "", "*", "404 page not found"},
         true},
        {"wrong_method", beasthttp::verb::post, "/check", {}, {404, "text/plain", "", "*", "404 page not found"}, true},
        {"record_by_get",
         beasthttp::verb::get,
         "/record",
         {},
         {404, "text/plain", "", "*", "404 page not found"},
         true},
        {"preflight_known", beasthttp::verb::options, "/check", {}, {204, "", "", "*", ""}, true},
        {"preflight_unknown", beasthttp::verb::options, "/nowhere/", {}, {204, "", "", "*", ""}, true},
        {"empty_reply", beasthttp::verb::get, "/empty", {}, {200, "", "", "*", ""}, true},
        {"fault", beasthttp::verb::get, "/boom", {}, {500, "", "", "*", ""}, true},
        {"get_slash_redirect",
         beasthttp::verb::get,
         "/check/?url=a%20b",
         {},
         {301, "text/html; charset=utf-8", "/check?url=a%20b", "",
          "<a href=\"/check?url=a%20b\">Moved Permanently</a>.\n"},
         false},
        {"post_slash_redirect", beasthttp::verb::post, "/record/", {}, {307, "", "/record", "", ""}, false},
        {"forwarded_prefix",
         beasthttp::verb::post,
         "/record/",
         {{"X-Forwarded-Prefix", "/api/../v1//x$y"}},
         {307, "", "/v1/xy/record", "", ""},
         false},
        {"prefix_cannot_add_host",
         beasthttp::verb::get,
         "/check/",
         {{"X-Forwarded-Prefix", "//evil.com"}},
         {301, "text/html; charset=utf-8", "/evilcom/check", "", "<a href=\"/evilcom/check\">Moved Permanently</a>.\n"},
         false},
        {"no_redirect_for_root",
         beasthttp::verb::get,
         "/",
         {},
         {404, "text/plain", "", "*", "404 page not found"},
         true},
        {"no_redirect_other_method",
         beasthttp::verb::put,
         "/record/",
         {},
         {404, "text/plain", "", "*", "404 page not found"},
         true},
        {"double_slash_is_no_match",
         beasthttp::verb::get,
         "/check//",
         {},
         {404, "text/plain", "", "*", "404 page not found"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one router and one log, so lines left by the case before would spoil the
        // count below.
        lines.clear();
        const Reply reply = serve(router, c.method, c.target, c.headers);
        EXPECT_TRUE(reply.sent);
        EXPECT_EQ(reply.status, c.expected.status);
        EXPECT_EQ(reply.contentType, c.expected.contentType);
        EXPECT_EQ(reply.location, c.expected.location);
        EXPECT_EQ(reply.allowOrigin, c.expected.allowOrigin);
        EXPECT_EQ(reply.body, c.expected.body);
        // Has to be an ASSERT, because lines[0] is read next.
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(lines[0].find(fmt::format("| {} |", c.expected.status)), std::string::npos) << lines[0];
        }
    }
}

TEST_F(RouterTest, PreflightRunsNoHandlerAndTheLogShowsTheDecodedPath) {
    serve(router, beasthttp::verb::options, "/check");
    EXPECT_EQ(handled, 0);
    // The path is logged decoded but the query as it came, so %63 turns into c while %41 stays.
    serve(router, beasthttp::verb::get, "/%63heck?url=%41");
    EXPECT_EQ(handled, 1);
    EXPECT_NE(lines.back().find("GET      \"/check?url=%41\"\n"), std::string::npos) << lines.back();
}

TEST(AllowHosts, RefusesForeignHostNames) {
    Router router;
    std::vector<std::string> refused;
    // CORS is added before the host check, so a refusal carries the header too and a page can read
    // the error.
    router.use(corsMiddleware());
    router.use(allowHosts({"localhost", "127.0.0.1", "[::1]"},
                          [&refused](std::string_view host) { refused.emplace_back(host); }));
    router.add("GET", "/check", {[](RequestContext& ctx) { ctx.json(200, {}); }});
    // Names are compared whole and without regard to case, after an optional port is taken off.
    // The port must be numeric, so localhost:80x is refused, and nothing but a port may follow the
    // closing bracket of an IPv6 address.
    const std::pair<const char*, unsigned> cases[] = {
        {"localhost:8899", 200},     {"LocalHost", 200},
        {"127.0.0.1:1", 200},        {"[::1]:8899", 200},
        {"evil.example:8899", 403},  {"localhost.evil.example", 403},
        {"127.0.0.2", 403},          {"[::2]", 403},
        {"[::1].evil.example", 403}, {"[::1]A:8899", 403},
        {"localhost:80x", 403},      {"[::1", 403},
    };
    for (const auto& [host, status] : cases) {
        const Reply reply = serve(router, beasthttp::verb::get, "/check", {{"Host", host}});
        EXPECT_EQ(reply.status, status) << host;
        EXPECT_EQ(reply.allowOrigin, "*") << host;
        if (status == 403) {
            EXPECT_EQ(reply.body, R"({"error":"host_not_allowed"})");
        }
    }
    EXPECT_EQ(serve(router, beasthttp::verb::get, "/check").status, 200u);  // no Host at all
    // One call for each of the eight 403 rows; neither the accepted hosts nor the request without
    // a Host adds to it.
    EXPECT_EQ(refused.size(), 8u);
}

}  // namespace
}  // namespace varnelo::http
