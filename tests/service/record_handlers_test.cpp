/*
 * Tests the handlers that look up a URL and that record a download, against a real SQLite file in
 * a temporary folder. The fixture migrates the store first; check() and post() then send a request
 * through call(), which runs one handler on a local loop and returns the parts of the reply the
 * tests compare. Rows are read back over a separate connection, so they show what was really
 * committed, and the log is kept as plain lines. Failures are provoked by locking the file from
 * outside or by passing no store.
 */
#include "service/check_handler.h"
#include "service/record_handler.h"
#include "service/store_unavailable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <boost/beast/http/verb.hpp>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/request_context.h"
#include "log/event_log.h"
#include "store/url_key.h"
#include "support/local_loop.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/store_helpers.h"
#include "support/temp_dir.h"

namespace varnelo::service {
namespace {

using store::DownloadRecord;
using store::getMD5;
using store::openStore;
using store::saveNow;
using store::Store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
namespace beasthttp = boost::beast::http;

// Keeps the lines the handlers log, as "INFO message" or "ERROR message".
class RecordingLog : public log::EventLog {
public:
    // The parallel test logs from several threads at once, hence the lock. Any severity other than
    // Info is kept as "ERROR ".
    void write(log::Severity severity, std::string_view message, const std::source_location&) override {
        std::lock_guard lock(mutex_);
        lines_.push_back((severity == log::Severity::Info ? "INFO " : "ERROR ") + std::string(message));
    }
    // Hands out a copy taken under the lock, so a caller can walk the lines without holding it.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct Reply {
    unsigned status = 0;
    std::string contentType;
    std::string body;
};

using HandlerFunction = void (*)(http::RequestContext&, Store*, log::EventLog&);

// Runs one handler on one request. The store may be null, and an exception thrown by the handler
// comes out of this function, which WithoutAStoreRequestsFail relies on. The query goes in raw, so
// callers encode it, or leave it malformed on purpose.
Reply call(HandlerFunction handler, Store* store, log::EventLog& log, beasthttp::verb method,
           const std::string& rawQuery, const std::string& body) {
    // 11 is how Beast writes HTTP/1.1.
    http::Request request{method, "/", 11};
    request.body() = body;
    const http::Response sent =
        varnelo::testing::serveLocally(request, "/", rawQuery, [&](http::RequestContext& context) {
            handler(context, store, log);
            context.finish();
        }).response;
    return Reply{sent.result_int(), std::string(sent[beasthttp::field::content_type]), sent.body()};
}

// Keeps letters, digits and "-._~" and turns each other byte into "%" and two hex digits. A "+" is
// 0x2B: the high half gives '2', the low half 'B', so "%2B", which a query parser cannot take for
// a space.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte such as 0xC3 would be negative as a signed char, which neither
    // std::isalnum nor the index into kHex allows.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// Puts both values into the JSON unescaped, so they must not contain quotes or backslashes.
std::string recordBody(const std::string& url, const std::string& path) {
    return R"({"url":")" + url + R"(","filename":"f.png","filepath":")" + path + R"("})";
}

class RecordHandlers : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a store without its table.
    void SetUp() override { ASSERT_EQ(failureOf(store.migrate()), ""); }

    Reply check(const std::string& url) { return checkQuery("url=" + percentEncoded(url)); }
    // Takes the query as it stands, for tests of absent, empty or broken parameters.
    Reply checkQuery(const std::string& rawQuery) {
        return call(handleCheck, &store, log, beasthttp::verb::get, rawQuery, "");
    }
    Reply post(const std::string& body) { return call(handleRecord, &store, log, beasthttp::verb::post, "", body); }

    // A file on disk for a record to point at.
    std::string savedFile(const std::string& name) {
        const auto file = dir / name;
        std::ofstream(file) << "image";
        // Forward slashes, which Windows takes too, need no escaping in JSON.
        return file.generic_string();
    }

    // Leaves out created_at, which depends on the time of the run. Columns come back joined by
    // "|".
    std::vector<std::string> rows() {
        return SqliteFile(path).rows("SELECT id, url, url_md5, filename, filepath FROM download_records ORDER BY id");
    }

    // The order of these members matters: path is built from dir and store from path. Destruction
    // runs the other way, so the store closes before its folder is removed.
    TempDir dir;
    std::filesystem::path path = dir / "records.db";
    Store store = openStore(path);
    RecordingLog log;
};

TEST_F(RecordHandlers, RecordLifecycleFromNewToMissingAndBack) {
    const std::string url = "https://example.com/cat.png";
    const std::string file = savedFile("cat.png");

    EXPECT_EQ(check(url).body, R"({"exists":false,"status":"new"})");
    EXPECT_THAT(log.lines(), IsEmpty());

    const Reply recorded = post(recordBody(url, file));
    EXPECT_EQ(recorded.status, 200u);
    EXPECT_EQ(recorded.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(recorded.body, R"({"status":"ok"})");

    const Reply present = check(url);
    EXPECT_EQ(present.status, 200u);
    EXPECT_EQ(present.body, R"({"exists":true,"id":1,"path":")" + file + R"(","status":"present"})");

    std::filesystem::remove(file);
    // The lookup that finds the file gone also deletes the row, so the same lookup right after it
    // answers "new".
    EXPECT_EQ(check(url).body, R"({"exists":false,"old_path":")" + file + R"(","status":"missing"})");
    EXPECT_EQ(check(url).body, R"({"exists":false,"status":"new"})");

    // Deleted ids are not handed out again.
    post(recordBody(url, savedFile("cat.png")));
    EXPECT_EQ(check(url).body, R"({"exists":true,"id":2,"path":")" + file + R"(","status":"present"})");

    // Two posts and five checks leave three lines: checks that answer "new" or "present" log
    // nothing.
    EXPECT_THAT(log.lines(), ElementsAre("INFO New record: " + url + " -> " + file,
                                         "INFO File missing for URL " + url + ", record deleted. Old path: " + file,
                                         "INFO New record: " + url + " -> " + file));
}

TEST_F(RecordHandlers, SecondRecordOfAUrlUpdatesItUnderTheSameId) {
    post(recordBody("u", "/first.png"));
    const Reply reply = post(R"({"url":"u","filename":"second.png","filepath":"/second.png"})");

    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    // The id is still 1 and there is one row, so the second post changed the row instead of
    // replacing it.
    EXPECT_THAT(rows(), ElementsAre("1|u|" + getMD5("u") + "|second.png|/second.png"));
    EXPECT_EQ(log.lines().back(), "INFO Updated record: u -> /second.png");
}

// Field names match in any case, unknown fields are skipped, text after the first complete value
// is ignored, and absent or null fields become empty strings.
TEST_F(RecordHandlers, BodiesAreReadLeniently) {
    struct Case {
        const char* body;
        const char* url;
        const char* filename;
        const char* filepath;
    };
    const Case cases[] = {
        {R"({"URL":"u","FileName":"f.png","FilePath":"/p.png","size":[1,2]})", "u", "f.png", "/p.png"},
        {R"({"url":"w","filepath":"/w.png"} trailing words)", "w", "", "/w.png"},
        {"{}", "", "", ""},  // stored under the key of the empty text
        {R"({"url":null,"filename":null})", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(post(c.body).body, R"({"status":"ok"})");
        // The result has two layers: whether the lookup worked, and whether it found a row. Both
        // must hold before the record is read.
        const auto found = *store.findNow(getMD5(c.url));
        ASSERT_TRUE(found && found->has_value());
        const auto& record = found->value();
        EXPECT_EQ(record.Url, c.url);
        EXPECT_EQ(record.Filename, c.filename);
        EXPECT_EQ(record.Filepath, c.filepath);
        // std::regex: GoogleTest's own on Windows knows no brackets or counts.
        EXPECT_TRUE(
            std::regex_match(record.CreatedAt, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                          "([.][0-9]+)?[+-][0-9]{2}:[0-9]{2}")))
            << record.CreatedAt;
        // The last two cases share the key of the empty URL. Without this, the last could pass on
        // the row left by the one before.
        SqliteFile(path).exec("DELETE FROM download_records");
    }
}

TEST_F(RecordHandlers, UndecodableBodiesAreRefusedAndNothingIsStored) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF"},
        {"{", "unexpected EOF"},
        {R"({"url": 5})", "json: cannot unmarshal number into field url of type string"},
        {"{url}", "invalid character 'u' looking for beginning of object key string"},
    };
    // The decoder's message reaches the client word for word, so a change of wording fails here.
    for (const auto& c : cases) {
        const Reply reply = post(c.body);
        EXPECT_EQ(reply.status, 400u) << c.body;
        EXPECT_EQ(reply.body, std::string(R"({"error":")") + c.error + R"("})") << c.body;
    }
    EXPECT_THAT(rows(), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(RecordHandlers, CheckNeedsANonEmptyUrl) {
    // A value with a broken escape, "%zz", counts as no URL, just like an absent or empty one.
    for (const char* query : {"", "url=", "link=https://example.com/a.png", "url=%zz"}) {
        const Reply reply = checkQuery(query);
        EXPECT_EQ(reply.status, 400u) << query;
        EXPECT_EQ(reply.body, R"({"error":"url required"})") << query;
    }
}

TEST_F(RecordHandlers, UrlNeedingEscapesInTheQueryFindsItsRecord) {
    // The record arrives as JSON and the lookup as a query, yet both must yield the same bytes and
    // so the same MD5 key. Unencoded, "&" would cut the URL short and "+" would turn into a space.
    const std::string url = "https://example.com/a b/\xc3\xbc.png?x=1&y=a+b#top";
    const std::string file = savedFile("u.png");
    post(recordBody(url, file));

    EXPECT_EQ(check(url).body, R"({"exists":true,"id":1,"path":")" + file + R"(","status":"present"})");
}

TEST_F(RecordHandlers, StoredPathIsTestedOnDisk) {
    struct Case {
        const char* name;
        std::string filepath;
        std::string reply;
    };
    const std::string folder = dir.path().generic_string();
    const Case cases[] = {
        {"folder is present", folder, R"({"exists":true,"id":1,"path":")" + folder + R"(","status":"present"})"},
        {"empty path is missing", "", R"({"exists":false,"old_path":"","status":"missing"})"},
        {"path under a file is missing", savedFile("plain") + "/x.png",
         R"({"exists":false,"old_path":")" + folder + R"(/plain/x.png","status":"missing"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved straight into the store, so that the case tests the lookup alone.
        ASSERT_EQ(failureOf(saveNow(store, {0, c.name, getMD5(c.name), "", c.filepath, "t"})), "");
        // AUTOINCREMENT would go on to 2 and 3 after each delete. Setting the id to 1 lets an
        // expected reply name it wherever the case stands in the list.
        SqliteFile(path).exec("UPDATE download_records SET id = 1 WHERE url = '" + std::string(c.name) + "'");
        EXPECT_EQ(check(c.name).body, c.reply);
        SqliteFile(path).exec("DELETE FROM download_records");
    }
}

// In each round, several requests race to store the first record of one URL;
// every one of them must end in the store. How a round interleaves is up to
// the scheduler, hence several rounds; the outcome asserted holds either way.
TEST_F(RecordHandlers, ParallelFirstRecordsOfOneUrlAllLand) {
    constexpr int kThreads = 8;
    constexpr int kUrls = 10;
    // Holds the threads until all eight are ready for the same URL; without it they would drift
    // apart and seldom collide.
    std::barrier round(kThreads);
    // Sized before the threads start. Each thread appends to its own inner vector, so no lock is
    // needed.
    std::vector<std::vector<Reply>> replies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int u = 0; u < kUrls; ++u) {
                round.arrive_and_wait();
                replies[t].push_back(post(recordBody(fmt::format("u{}", u), "/p")));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (const auto& threadReplies : replies) {
        for (const auto& reply : threadReplies) EXPECT_EQ(reply.body, R"({"status":"ok"})");
    }
    // 80 posts end as 10 rows, one for each URL, while every post has its own log line.
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(kUrls));
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kUrls));
    for (const auto& line : lines) {
        EXPECT_THAT(line, ::testing::AnyOf(StartsWith("INFO New record: u"), StartsWith("INFO Updated record: u")));
    }
}

// Another program holds the file's write lock; the store gives up at once
// instead of waiting out the usual busy timeout.
TEST_F(RecordHandlers, FailedWriteIsAnErrorNotASuccess) {
    Store impatient = openStore(path, {.busyTimeout = std::chrono::milliseconds(0)});
    post(recordBody("stored", "/old.png"));
    SqliteFile locker(path);
    // IMMEDIATE takes the write lock at once, without having to write anything.
    locker.exec("BEGIN IMMEDIATE");

    // "fresh" would need a new row and "stored" a change to an existing one; both ways of saving
    // must report the lock.
    for (const char* url : {"fresh", "stored"}) {
        SCOPED_TRACE(url);
        const Reply reply = call(handleRecord, &impatient, log, beasthttp::verb::post, "", recordBody(url, "/new.png"));
        EXPECT_EQ(reply.status, 500u);
        EXPECT_EQ(reply.body, R"({"error":"database is locked"})");
        EXPECT_EQ(log.lines().back(), "ERROR DB Error saving record: database is locked");
    }
    EXPECT_EQ(log.lines().size(), 3u);  // the first record's line and the two errors
    locker.exec("ROLLBACK");
    EXPECT_THAT(rows(), ElementsAre("1|stored|" + getMD5("stored") + "|f.png|/old.png"));
}

TEST_F(RecordHandlers, FailedLookupIsLoggedAndAnsweredAsNew) {
    Store impatient = openStore(path, {.busyTimeout = std::chrono::milliseconds(0)});
    post(recordBody("u", savedFile("u.png")));
    SqliteFile locker(path);
    // EXCLUSIVE, because outside WAL mode an IMMEDIATE transaction still lets others read, and the
    // lookup would succeed.
    locker.exec("BEGIN EXCLUSIVE");

    const Reply reply = call(handleCheck, &impatient, log, beasthttp::verb::get, "url=u", "");

    // The URL is recorded, yet the body is the same as for an unknown one; the log line tells the
    // difference.
    EXPECT_EQ(reply.body, R"({"exists":false,"status":"new"})");
    EXPECT_EQ(log.lines().back(), "ERROR DB Error checking URL: database is locked");
    locker.exec("ROLLBACK");
}

// Both requests would be accepted with a store, so the exception can come from its absence alone.
TEST_F(RecordHandlers, WithoutAStoreRequestsFail) {
    EXPECT_THROW(call(handleCheck, nullptr, log, beasthttp::verb::get, "url=u", ""), StoreUnavailable);
    EXPECT_THROW(call(handleRecord, nullptr, log, beasthttp::verb::post, "", "{}"), StoreUnavailable);
    EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace varnelo::service
