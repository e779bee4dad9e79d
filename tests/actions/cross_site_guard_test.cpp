/*
 * Sends requests with different browser headers through the cross-site guard and the open action,
 * and checks which ones get through. Each table row repeats the request for the same existing file
 * with fresh recorders, so the rows differ only in their headers and expected outcome. A refused
 * request must leave the launcher untouched as well as answer 403.
 */
#include "actions/cross_site_guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "actions/file_actions.h"
#include "request_fixture.h"
#include "support/temp_dir.h"

namespace varnelo::actions {
namespace {

using testing::Headers;
using testing::RecordingLauncher;
using testing::RecordingLog;
using testing::queryEscape;
using testing::serveGet;

// One set of request headers and whether the guard must refuse it; the name labels a failure.
struct GuardCase {
    std::string name;
    Headers headers;
    bool refused;
};

// The rows pin down cases that are easily confused: an empty Origin is refused, while a request
// with no such headers at all passes, and "cross-site" is refused except with an extension's
// Origin. "same-origin" is refused too, since a rebound name makes a foreign page look like that
// to the browser.
const std::vector<GuardCase> kGuardCases = {
    // What web pages send.
    {"image tag", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, true},
    {"page fetch", {{"Origin", "https://pictures.example"}, {"Sec-Fetch-Site", "cross-site"}}, true},
    {"sandboxed page", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, true},
    {"same-origin fetch through a rebound name", {{"Sec-Fetch-Site", "same-origin"}}, true},
    {"same-origin post through a rebound name",
     {{"Origin", "http://rebound.example:8899"}, {"Sec-Fetch-Site", "same-origin"}}, true},
    {"sibling site", {{"Sec-Fetch-Site", "same-site"}}, true},
    {"old browser page fetch", {{"Origin", "https://pictures.example"}}, true},
    // Origins that only resemble an extension's.
    {"extension name as host", {{"Origin", "https://chrome-extension.example"}}, true},
    {"extension scheme without id", {{"Origin", "chrome-extension://"}}, true},
    {"empty origin", {{"Origin", ""}}, true},
    // The extension and local programs.
    {"chrome extension", {{"Origin", "chrome-extension://abcdefghijklmnop"}, {"Sec-Fetch-Site", "none"}}, false},
    {"firefox extension with host permission",
     {{"Origin", "moz-extension://0f6c2e1a-4b8e-4f7c-9d7e-2a1b3c4d5e6f"}, {"Sec-Fetch-Site", "cross-site"}},
     false},
    {"safari extension", {{"Origin", "safari-web-extension://0F6C2E1A"}}, false},
    {"extension without origin", {{"Sec-Fetch-Site", "none"}}, false},
    {"typed into the address bar", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-User", "?1"}}, false},
    {"curl", {}, false},
};

TEST(CrossSiteGuardTest, RefusesWebPagesAndPassesTheExtensionAndLocalPrograms) {
    varnelo::testing::TempDir dir;
    const std::string picture = (dir / "cat.jpg").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first request.
    std::ofstream(picture) << "jpeg";

    for (const GuardCase& guardCase : kGuardCases) {
        SCOPED_TRACE(guardCase.name);
        RecordingLauncher launcher;
        RecordingLog log;
        const std::vector<http::Handler> chain = {
            crossSiteGuard(log), [&](http::RequestContext& ctx) { openFile(ctx, launcher, log); }};

        const auto reply = serveGet(chain, "/open?path=" + queryEscape(picture), guardCase.headers);

        if (guardCase.refused) {
            EXPECT_EQ(reply.result_int(), 403u);
            EXPECT_EQ(reply[boost::beast::http::field::content_type], "application/json; charset=utf-8");
            EXPECT_EQ(reply.body(), R"({"error":"cross_site_request"})");
            // A 403 alone would not show that the action never ran.
            EXPECT_TRUE(launcher.calls.empty());
            // The one line logged names the path without its query, so the picture's location
            // stays out of the log.
            EXPECT_EQ(log.lines, (std::vector<RecordingLog::Line>{
                                     {log::Severity::Error, "Refused cross-site request for /open"}}));
        } else {
            EXPECT_EQ(reply.result_int(), 200u);
            EXPECT_EQ(reply.body(), R"({"status":"opened"})");
            // Exactly one call, with the path decoded back to what was escaped for the request.
            EXPECT_EQ(launcher.calls, (std::vector<RecordingLauncher::Call>{{"open", picture}}));
        }
    }
}

}  // namespace
}  // namespace varnelo::actions
