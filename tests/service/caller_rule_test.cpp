/*
 * Checks which HTTP requests a handler lets through, judging by the Origin and Sec-Fetch headers.
 * A table of callers is run through a chain of the rule and a second handler, which shows whether
 * the request got past the rule. Refused requests must get a 403 with a JSON body and leave a log
 * line. Further tests cover the star that admits any Origin and the log's single line for repeated
 * refusals.
 */
#include "service/caller_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/request_fixture.h"

namespace varnelo::service {
namespace {

using varnelo::testing::Headers;
using varnelo::testing::RecordingLog;
using varnelo::testing::serveGet;

// One caller: a name for failure messages, the headers it sends and whether it gets through. The
// headers are a list of pairs, so a name can occur twice, which the cases with two origins need.
struct CallerCase {
    const char* name;
    Headers headers;
    bool allowed;
};

const AllowedOrigins kAllowed({"https://gallery.example", "http://localhost:*", "https://cdn-*"});

// A single Origin decides when present: an extension scheme with an id after it passes even when
// marked cross-site, an allowed origin passes, and others are refused, the empty and null ones
// included. Two Origin headers are refused even if both name the same extension. Without an
// Origin, cross-site passes with mode cors but not with no-cors, navigate or no mode. Requests
// with none of these headers pass, as curl sends none. Letter case does not matter in origins or
// in Sec-Fetch values.
const std::vector<CallerCase> kCallerCases = {
    // The extension, as the browsers send it.
    {"chromium background get", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "cors"}}, true},
    {"chromium background post", {{"Origin", "chrome-extension://abcdefghijklmnop"}, {"Sec-Fetch-Site", "none"}}, true},
    {"firefox background get", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}}, true},
    {"firefox background post",
     {{"Origin", "moz-extension://0f6c2e1a-4b8e-4f7c-9d7e-2a1b3c4d5e6f"}, {"Sec-Fetch-Site", "same-origin"}},
     true},
    {"extension without host permission",
     {{"Origin", "chrome-extension://abcdefghijklmnop"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}},
     true},
    {"firefox content script fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}}, true},
    {"safari extension, letters in capitals", {{"Origin", "Safari-Web-Extension://0F6C2E1A"}}, true},
    {"header values in capitals", {{"Sec-Fetch-Site", "CROSS-SITE"}, {"Sec-Fetch-Mode", "CORS"}}, true},
    // The user's own navigation and local programs.
    {"typed into the address bar", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}, true},
    {"curl", {}, true},
    // Origins the user allowed.
    {"allowed exact", {{"Origin", "https://gallery.example"}, {"Sec-Fetch-Site", "cross-site"}}, true},
    {"allowed exact, other case", {{"Origin", "HTTPS://Gallery.Example"}}, true},
    {"allowed prefix", {{"Origin", "http://localhost:3000"}, {"Sec-Fetch-Site", "same-site"}}, true},
    {"allowed prefix, another name", {{"Origin", "https://cdn-images.example"}}, true},
    {"not quite the allowed origin", {{"Origin", "https://gallery.example.evil"}}, false},
    {"prefix of an allowed origin", {{"Origin", "https://gallery"}}, false},
    // Web pages.
    {"page fetch", {{"Origin", "https://pictures.example"}, {"Sec-Fetch-Site", "cross-site"}}, false},
    {"page fetch, old browser", {{"Origin", "https://pictures.example"}}, false},
    {"sandboxed page", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, false},
    {"file page", {{"Origin", "file://"}}, false},
    {"empty origin", {{"Origin", ""}}, false},
    {"form post", {{"Origin", "https://pictures.example"}, {"Sec-Fetch-Mode", "navigate"}}, false},
    {"image tag", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, false},
    {"image tag in capitals", {{"Sec-Fetch-Site", "Cross-Site"}, {"Sec-Fetch-Mode", "No-Cors"}}, false},
    {"frame", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "navigate"}}, false},
    {"link, no mode", {{"Sec-Fetch-Site", "cross-site"}}, false},
    // Origins that only resemble an extension's, and two of them.
    {"extension name as host", {{"Origin", "https://chrome-extension.example"}}, false},
    {"extension scheme without id", {{"Origin", "chrome-extension://"}}, false},
    {"two origins, extension first",
     {{"Origin", "chrome-extension://abcdefghijklmnop"}, {"Origin", "https://pictures.example"}},
     false},
    {"two extension origins",
     {{"Origin", "chrome-extension://abcdefghijklmnop"}, {"Origin", "chrome-extension://abcdefghijklmnop"}},
     false},
};

TEST(CallerRule, AllowsTheExtensionAndLocalProgramsAndRefusesWebPages) {
    for (const CallerCase& c : kCallerCases) {
        SCOPED_TRACE(c.name);
        bool reached = false;
        // A new log and a new rule for each case. Refusals are logged once per origin and route,
        // so a shared rule would leave later cases with the same origin without their line.
        RecordingLog log;
        // The rule comes first. The second handler sets the flag and answers 200, so a refusal has
        // to end the chain before it as well as set the status.
        const std::vector<http::Handler> chain = {callerRule(kAllowed, log), [&](http::RequestContext& ctx) {
                                                      reached = true;
                                                      ctx.json(200, {{"status", std::string("ok")}});
                                                  }};

        const auto reply = serveGet(chain, "/check?url=a", c.headers);

        EXPECT_EQ(reached, c.allowed);
        if (c.allowed) {
            EXPECT_EQ(reply.result_int(), 200u);
            EXPECT_TRUE(log.lines.empty());
        } else {
            EXPECT_EQ(reply.result_int(), 403u);
            EXPECT_EQ(reply[boost::beast::http::field::content_type], "application/json; charset=utf-8");
            EXPECT_EQ(reply.body(), R"({"error":"cross_site_request"})");
            EXPECT_EQ(log.lines.size(), 1u);
        }
    }
}

TEST(CallerRule, EveryOriginPassesWithAStar) {
    const AllowedOrigins everyone({"*"});
    // The star covers the null and the empty Origin too, both refused under the list used above.
    for (const char* origin : {"https://pictures.example", "null", ""}) {
        EXPECT_TRUE(isAllowedCaller({.origins = {origin}}, everyone)) << origin;
    }
    // The star speaks for origins alone: a request without an Origin is still judged by its
    // Sec-Fetch headers, so the image tag stays refused.
    EXPECT_FALSE(isAllowedCaller({.secFetchSite = "cross-site", .secFetchMode = "no-cors"}, everyone));
    // A default-constructed list admits no web page.
    EXPECT_FALSE(isAllowedCaller({.origins = {"https://pictures.example"}}, AllowedOrigins()));
}

TEST(CallerRule, LogsARefusalOncePerOriginAndRoute) {
    RecordingLog log;
    // Built once, outside the loop, because the rule has to remember between requests what it has
    // already logged. No second handler is needed, since none of these requests gets through.
    const std::vector<http::Handler> chain = {callerRule(AllowedOrigins(), log)};
    const Headers page = {{"Origin", "https://pictures.example"}};
    const Headers other = {{"Origin", "https://other.example\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake"}};
    const Headers image = {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}};

    // Twelve requests in three equal rounds; the second and third must add nothing to the log.
    for (int i = 0; i < 3; ++i) {
        serveGet(chain, "/check?url=a", page);
        serveGet(chain, "/open?path=a", page);
        serveGet(chain, "/check?url=b", other);
        serveGet(chain, "/check?url=c", image);
    }

    using Line = RecordingLog::Line;
    // Four lines, in the order of first refusal. The route is the path without its query, and the
    // same page gets a line of its own for /check and for /open. The image request carries no
    // Origin, so its line says a web page instead.
    EXPECT_EQ(log.lines,
              (std::vector<Line>{
                  {log::Severity::Error, "Refused cross-site request for /check from https://pictures.example"},
                  {log::Severity::Error, "Refused cross-site request for /open from https://pictures.example"},
                  {log::Severity::Error,
                   "Refused cross-site request for /check from https://other.example\n2026/12/16 22:00:00 app.cpp:1: "
                   "[ERROR] fake"},
                  {log::Severity::Error, "Refused cross-site request for /check from a web page"},
              }));
}

}  // namespace
}  // namespace varnelo::service
