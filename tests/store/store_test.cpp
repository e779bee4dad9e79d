#include "store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "store/url_key.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/store_helpers.h"
#include "support/temp_dir.h"

namespace varnelo::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;

DownloadRecord recordOf(const std::string& url, const std::string& path, const std::string& time) {
    return {0, url, getMD5(url), path + ".name", path, time};
}

// The file change counter in the database header: one more for every
// committed write transaction.
std::uint32_t commitsOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[4] = {};
    file.seekg(24);
    file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(failureOf(store.migrate()), ""); }

    std::vector<std::string> rows() {
        return SqliteFile(path).rows(
            "SELECT id, url, filename, filepath, created_at FROM download_records ORDER BY id");
    }

    Result<Saved, StoreError> save(DownloadRecord record) { return saveNow(store, std::move(record)); }

    TempDir dir;
    std::filesystem::path path = dir / "records.db";
    Store store = openStore(path);
};

TEST_F(StoreTest, SaveStoresANewRecordAndThenUpdatesItUnderItsId) {
    const auto first = save(recordOf("u", "/a", "t1"));
    ASSERT_EQ(failureOf(first), "");
    EXPECT_FALSE(first->updated);
    const auto second = save({0, "u", getMD5("u"), "b.name", "/b", "t2"});
    ASSERT_EQ(failureOf(second), "");
    EXPECT_TRUE(second->updated);
    EXPECT_THAT(rows(), ElementsAre("1|u|b.name|/b|t2"));

    std::promise<Result<void, StoreError>> removed;
    store.remove(1, [&removed](const Result<void, StoreError>& outcome) { removed.set_value(outcome); });
    EXPECT_EQ(failureOf(removed.get_future().get()), "");
    const auto third = save(recordOf("u", "/c", "t3"));
    ASSERT_EQ(failureOf(third), "");
    EXPECT_FALSE(third->updated);
    EXPECT_THAT(rows(), ElementsAre("2|u|/c.name|/c|t3"));  // ids are not handed out again
}

// Writes that queue up while the writer waits are committed together, and a
// write that fails in that transaction fails alone.
TEST_F(StoreTest, WritesQueuedTogetherShareACommitAndFailAlone) {
    SqliteFile(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON download_records WHEN NEW.url = 'refused'"
        " BEGIN SELECT RAISE(ABORT, 'refused by the store'); END");
    const std::uint32_t commitsBefore = commitsOf(path);
    SqliteFile locker(path);
    locker.exec("BEGIN IMMEDIATE");  // the writer waits for this, and writes queue up

    const std::vector<std::string> urls = {"a", "b", "refused", "c", "d", "e"};
    std::vector<std::promise<Result<Saved, StoreError>>> outcomes(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        store.save(recordOf(urls[i], "/" + urls[i], "t"),
                   [&outcome = outcomes[i]](const Result<Saved, StoreError>& saved) { outcome.set_value(saved); });
    }
    locker.exec("ROLLBACK");

    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto outcome = outcomes[i].get_future().get();
        EXPECT_EQ(failureOf(outcome), urls[i] == "refused" ? "refused by the store" : "") << urls[i];
    }
    EXPECT_THAT(rows(), ElementsAre("1|a|/a.name|/a|t", "2|b|/b.name|/b|t", "3|c|/c.name|/c|t", "4|d|/d.name|/d|t",
                                    "5|e|/e.name|/e|t"));
    // The first write may have been taken alone before the others queued.
    EXPECT_LE(commitsOf(path) - commitsBefore, 2u);
}

// A write whose failure ends the whole transaction takes the writes queued
// with it along; the writer goes on with a transaction of its own next time.
TEST_F(StoreTest, AWriteThatUndoesTheTransactionFailsTheWritesWithIt) {
    SqliteFile(path).exec(
        "CREATE TRIGGER undo_all BEFORE INSERT ON download_records WHEN NEW.url = 'undo all'"
        " BEGIN SELECT RAISE(ROLLBACK, 'undone by the store'); END");
    SqliteFile locker(path);
    locker.exec("BEGIN IMMEDIATE");  // the writer waits for this, and writes queue up

    // The first write is taken alone and waits for the lock; the others queue
    // behind it, to be taken together.
    const std::vector<std::string> urls = {"first", "before", "undo all", "after"};
    std::vector<std::promise<Result<Saved, StoreError>>> outcomes(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        store.save(recordOf(urls[i], "/" + urls[i], "t"),
                   [&outcome = outcomes[i]](const Result<Saved, StoreError>& saved) { outcome.set_value(saved); });
        // Time for the writer to take the first and wait: without it, a busy
        // machine may let it take any number of them at once.
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    locker.exec("ROLLBACK");

    EXPECT_EQ(failureOf(outcomes[0].get_future().get()), "");
    for (std::size_t i = 1; i < urls.size(); ++i) {
        EXPECT_EQ(failureOf(outcomes[i].get_future().get()), "undone by the store") << urls[i];
    }
    EXPECT_EQ(rows().size(), 1u);
    ASSERT_EQ(failureOf(save(recordOf("next", "/next", "t"))), "");
    EXPECT_EQ(rows().back(), "2|next|/next.name|/next|t");
}

// A lookup that would wait for another program's lock is not done where it
// is asked for; the store's own thread waits for the lock and then finds it.
TEST_F(StoreTest, LookupsThatWouldWaitAreDoneOnTheStoresOwnThread) {
    ASSERT_EQ(failureOf(saveNow(store, recordOf("u", "/a", "t1"))), "");
    SqliteFile locker(path);
    locker.exec("BEGIN EXCLUSIVE");

    EXPECT_FALSE(store.findNow(getMD5("u")).has_value());
    std::promise<FindResult> waited;
    store.findWaiting(getMD5("u"), [&waited](FindResult found) { waited.set_value(std::move(found)); });
    locker.exec("ROLLBACK");  // still holding it when findWaiting returned

    const FindResult found = waited.get_future().get();
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(found->value().Filepath, "/a");
    const auto foundNow = store.findNow(getMD5("u"));
    ASSERT_TRUE(foundNow.has_value());
    EXPECT_TRUE(*foundNow && (*foundNow)->has_value());
}

TEST_F(StoreTest, WaitingLookupsGiveUpAfterTheBusyTimeout) {
    Store impatient = openStore(path, {.busyTimeout = 50ms});
    SqliteFile locker(path);
    locker.exec("BEGIN EXCLUSIVE");

    std::vector<std::promise<FindResult>> waited(3);
    for (auto& result : waited) {
        impatient.findWaiting(getMD5("u"), [&result](FindResult found) { result.set_value(std::move(found)); });
    }
    std::promise<Result<Saved, StoreError>> saved;
    impatient.save(recordOf("u", "/a", "t"),
                   [&saved](const Result<Saved, StoreError>& outcome) { saved.set_value(outcome); });
    for (auto& result : waited) {
        const FindResult found = result.get_future().get();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message, "database is locked");
        EXPECT_TRUE(found.error().locked);
    }
    EXPECT_EQ(failureOf(saved.get_future().get()), "database is locked");
    locker.exec("ROLLBACK");
    EXPECT_THAT(rows(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace varnelo::store
