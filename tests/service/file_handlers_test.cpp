/*
 * Exercises the two request handlers that pass a local file to a launcher, one to open it and one
 * to show its folder. A request goes from get() through a one-handler chain to the handler; the
 * tests then compare the reply with what the recording launcher and log took down. Rules common to
 * both handlers are tested in a loop over one table of routes, with the recorders cleared between
 * routes where exact contents matter.
 */
#include "service/file_handlers.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/request_fixture.h"
#include "support/temp_dir.h"

namespace varnelo::service {
namespace {

using testing::queryEscape;
using testing::RecordingLauncher;
using testing::RecordingLog;
using testing::serveGet;

using FileHandler = void (*)(http::RequestContext&, platform::Launcher&, log::EventLog&);

struct Route {
    std::string_view path;
    FileHandler handler;
    std::string_view action;
    std::string_view logPrefix;
    std::string_view successBody;
};

// Some tests pick one handler by index, 0 for open and 1 for show, so the order counts.
constexpr std::array<Route, 2> kRoutes{{
    {"/open", openFile, "open", "Opening file: ", R"({"status":"opened"})"},
    {"/show", showFolder, "show", "Showing folder for: ", R"({"status":"shown"})"},
}};

class FileActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        touch(kPicture);
        touch(kOtherPicture);
    }

    // The stream is a temporary and closes with the statement, so the file is complete before a
    // request looks for it.
    void touch(std::string_view name) { std::ofstream(dir_ / name) << "jpeg"; }
    std::string pathOf(std::string_view name) const { return (dir_ / name).string(); }

    // The query is appended as given: callers bring the "?" and escape the values themselves.
    http::Response get(const Route& route, std::string_view query) {
        const std::vector<http::Handler> chain = {
            [&](http::RequestContext& ctx) { route.handler(ctx, launcher_, log_); }};
        return serveGet(chain, std::string(route.path) + std::string(query));
    }

    // Space, "&" and "%" have a meaning in a query. Sent unescaped, the "&" would end the value
    // after "cat ".
    static constexpr std::string_view kPicture = "cat & dog 100% (1).jpg";
    static constexpr std::string_view kOtherPicture = "other.jpg";

    varnelo::testing::TempDir dir_;
    RecordingLauncher launcher_;
    RecordingLog log_;
};

TEST_F(FileActionsTest, ActsOnTheCleanedPathOfAnExistingFile) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.path);
        launcher_.calls.clear();
        log_.lines.clear();
        // "missing/.." only disappears by cleaning: the file system would
        // refuse it, as "missing" does not exist.
        const std::string requested = dir_.path().string() + "//missing/../." + "/" + std::string(kPicture);
        const std::string cleaned = pathOf(kPicture);

        const auto reply = get(route, "?path=" + queryEscape(requested));

        EXPECT_EQ(reply.result_int(), 200u);
        EXPECT_EQ(reply[boost::beast::http::field::content_type], "application/json; charset=utf-8");
        EXPECT_EQ(reply.body(), route.successBody);
        EXPECT_EQ(launcher_.calls, (std::vector<RecordingLauncher::Call>{{std::string(route.action), cleaned}}));
        EXPECT_EQ(log_.lines,
                  (std::vector<RecordingLog::Line>{{log::Severity::Info, std::string(route.logPrefix) + cleaned}}));
    }
}

TEST_F(FileActionsTest, MissingFileIsNotFoundAndNothingStarts) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.path);
        // launcher_ is not cleared here, as it must stay empty through both routes.
        log_.lines.clear();
        // "gone/.." cancels out, so the log has to name deleted.jpg directly under the folder.
        const std::string requested = dir_.path().string() + "/gone/../deleted.jpg";

        const auto reply = get(route, "?path=" + queryEscape(requested));

        EXPECT_EQ(reply.result_int(), 404u);
        EXPECT_EQ(reply[boost::beast::http::field::content_type], "application/json; charset=utf-8");
        EXPECT_EQ(reply.body(), R"({"error":"file_not_found","exists":false})");
        EXPECT_TRUE(launcher_.calls.empty());
        EXPECT_EQ(
            log_.lines,
            (std::vector<RecordingLog::Line>{{log::Severity::Error, "File not found: " + pathOf("deleted.jpg")}}));
    }
}

TEST_F(FileActionsTest, WithoutAPathNothingIsWrittenLoggedOrStarted) {
    // The file exists, so a handler that took "paths" for "path", or the second value for the
    // first, would launch it and fail the test.
    const std::string existing = queryEscape(pathOf(kPicture));
    // The first value counts, so an empty one hides a later non-empty one.
    const std::array<std::string, 5> queries = {"", "?path=", "?path", "?paths=" + existing, "?path=&path=" + existing};
    for (const Route& route : kRoutes) {
        for (const std::string& query : queries) {
            SCOPED_TRACE(std::string(route.path) + query);
            const auto reply = get(route, query);

            EXPECT_EQ(reply.result_int(), 200u);
            EXPECT_EQ(reply.body(), "");
            EXPECT_EQ(reply.count(boost::beast::http::field::content_type), 0u);
        }
    }
    // Nothing was cleared on the way, so this covers all ten requests.
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(FileActionsTest, PathGivenTwiceUsesTheFirst) {
    get(kRoutes[0], "?path=" + queryEscape(pathOf(kOtherPicture)) + "&path=" + queryEscape(pathOf(kPicture)));

    EXPECT_EQ(launcher_.calls, (std::vector<RecordingLauncher::Call>{{"open", pathOf(kOtherPicture)}}));
}

// A relative path is tested against the working folder and handed on as it
// is, so that the launch resolves it against the same folder.
TEST_F(FileActionsTest, RelativePathIsTakenFromTheWorkingFolder) {
    // The working folder belongs to the whole process; it is put back before the test ends so that
    // later tests and the removal of dir_ do not meet it changed.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());

    // sub is never created; cleaning the text leaves the bare file name expected below.
    const auto reply = get(kRoutes[1], "?path=" + queryEscape("./sub/../" + std::string(kPicture)));

    std::filesystem::current_path(previous);
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_EQ(launcher_.calls, (std::vector<RecordingLauncher::Call>{{"show", std::string(kPicture)}}));
}

}  // namespace
}  // namespace varnelo::service
