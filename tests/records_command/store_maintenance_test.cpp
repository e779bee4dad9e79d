/*
 * Checks statistics, pruning and paged reading against real database files in a temporary folder.
 * Tests fill a store with records whose files exist or do not, run the operation, and compare its
 * result with the rows left in the file. Some use a second, direct SQLite connection to play
 * another program that changes the store in the middle of the work. The last test covers opening a
 * database that does not exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "records_command/prune_records.h"
#include "records_command/store_stats.h"
#include "records_command_fixture.h"
#include "support/temp_dir.h"

namespace varnelo::records_command {
namespace {

using ::testing::ElementsAre;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;

// Gives a test its own folder, a database path inside it that does not exist until a store is
// filled, and paths of files that are there or missing.
class StoreMaintenance : public ::testing::Test {
protected:
    // Creates the file as well as naming it, so calling it while building a record is what makes
    // that record's file exist. Calling it again with the same name is harmless.
    std::string kept(const std::string& name) {
        std::filesystem::create_directories(dir / "kept");
        std::ofstream(dir / "kept" / name) << "x";
        return (dir / "kept" / name).string();
    }
    // Returns a path in a folder that is not created, so nothing is found there.
    std::string gone(const std::string& name) { return (dir / "gone" / name).string(); }

    // Must stay declared before path, whose initializer uses it; members are initialized in the
    // order of declaration.
    TempDir dir;
    std::filesystem::path path = dir / "records.db";
    Progress progress{nullptr};
};

TEST_F(StoreMaintenance, StatsCountRecordsSitesAndMissingFiles) {
    // In UTC the first record is at 00:30 and the second at 01:10, so comparing the texts would
    // pick the wrong latest one. A.example. with its capital and final dot counts as a.example,
    // which gives that host two records. The data: URL has no host and its time does not parse,
    // yet it counts as a record and as a missing file.
    std::vector<DownloadRecord> records = {
        recordOf("https://b.example/1", kept("1"), "2025-10-26 02:30:00+02:00"),
        // The latest instant, though its clock time is the earlier one.
        recordOf("https://b.example/2", gone("2"), "2025-10-26 02:10:00+01:00"),
        recordOf("https://a.example/3", kept("3"), "2024-01-01 00:30:00+01:00"),  // the first: 23:30 UTC the day before
        recordOf("https://A.example./4", gone("4"), "2024-01-01 00:00:00+00:00"),
        recordOf("data:image/png;base64,AAAA", gone("5"), "not a time"),
    };
    // 21 more hosts: the 20 with most records are told, ties by name.
    for (int i = 0; i < 21; ++i) {
        records.push_back(
            recordOf("https://h" + std::to_string(i) + ".example/", kept("h"), "2024-06-01 12:00:00+00:00"));
    }
    fillStore(path, records);
    RecordsDatabase database = openDatabase(path);
    auto collected = collectStats(database, progress);
    ASSERT_TRUE(collected) << testing::failureOf(collected);
    const auto& stats = *collected;
    // The 5 records above and the 21 of the loop. The loop's records share one existing file, so
    // the missing ones remain 2, 4 and 5.
    EXPECT_EQ(stats.records, 26u);
    EXPECT_EQ(stats.first, "2024-01-01 00:30:00+01:00");
    EXPECT_EQ(stats.last, "2025-10-26 02:10:00+01:00");
    EXPECT_EQ(stats.missingFiles, 3u);
    EXPECT_EQ(stats.databaseBytes, std::filesystem::file_size(path));
    std::vector<std::string> sites;
    for (const auto& site : stats.topSites) sites.push_back(site.host + " " + std::to_string(site.records));
    ASSERT_EQ(sites.size(), 20u);
    // More records come first, then the names in text order, which puts h10 before h2. In all
    // there are 23 hosts for 20 places.
    EXPECT_THAT(std::vector<std::string>(sites.begin(), sites.begin() + 5),
                ElementsAre("a.example 2", "b.example 2", "h0.example 1", "h1.example 1", "h10.example 1"));
    EXPECT_EQ(sites.back(), "h6.example 1");  // h0, h1, h10..h19, h2, h20, h3..h6: h7, h8 and h9 are left out
}

TEST_F(StoreMaintenance, PruneRemovesOnlyTheRecordsWhoseFilesAreGone) {
    // The fourth has no path at all and the fifth a path below a regular file; neither can exist,
    // so both count as gone.
    fillStore(path, {
                        recordOf("https://s.example/1", kept("1"), "2025-03-07 10:00:00+01:00"),
                        recordOf("https://s.example/2", gone("2"), "2025-03-07 10:00:00+01:00"),
                        recordOf("https://s.example/3", (dir / "kept").string(),
                                 "2025-03-07 10:00:00+01:00"),  // a folder exists too
                        recordOf("https://s.example/4", "", "2025-03-07 10:00:00+01:00"),
                        recordOf("https://s.example/5", kept("1") + "/inside", "2025-03-07 10:00:00+01:00"),
                    });
    const auto urlsOf = [](const Result<std::vector<DownloadRecord>>& pruned) {
        std::vector<std::string> urls;
        // ADD_FAILURE records the error without returning, which ASSERT could not do in a lambda
        // that returns a value. The empty list then fails the comparison too.
        if (!pruned)
            ADD_FAILURE() << pruned.error().message;
        else
            for (const auto& record : *pruned) urls.push_back(record.Url);
        return urls;
    };
    RecordsDatabase database = openDatabase(path);
    const auto before = storedRows(path);
    // With true the call is a dry run: it returns the records it would remove and leaves the rows
    // as they were. The second call, with false, returns the same list and does remove them.
    EXPECT_THAT(urlsOf(pruneMissing(database, true, progress)),
                ElementsAre("https://s.example/2", "https://s.example/4", "https://s.example/5"));
    EXPECT_EQ(storedRows(path), before);
    EXPECT_THAT(urlsOf(pruneMissing(database, false, progress)),
                ElementsAre("https://s.example/2", "https://s.example/4", "https://s.example/5"));
    EXPECT_THAT(SqliteFile(path).rows("SELECT url FROM download_records ORDER BY id"),
                ElementsAre("https://s.example/1", "https://s.example/3"));
}

// Between the look at the files and the removal the URL was downloaded
// again: the record now names a new file and time, and stays.
TEST_F(StoreMaintenance, ARecordDownloadedAgainSinceItWasReadIsNotRemoved) {
    fillStore(path, {recordOf("https://s.example/1", gone("1"), "2025-03-07 10:00:00+01:00"),
                     recordOf("https://s.example/2", gone("2"), "2025-03-07 10:00:00+01:00")});
    RecordsDatabase database = openDatabase(path);
    std::vector<DownloadRecord> read;
    ASSERT_TRUE(database.forEachRecord([&](const DownloadRecord& record) {
        read.push_back(record);
        return true;
    }));
    // Changes the time alone; the path of record 1 still names a missing file. A differing
    // created_at is thus enough to keep the record.
    SqliteFile(path).exec("UPDATE download_records SET created_at = '2025-03-08 10:00:00+01:00' WHERE id = 1");
    std::vector<bool> removed;
    const auto written = database.write([&](RecordsWriter& writer) -> Result<void> {
        for (const auto& record : read) {
            // False means that the record no longer matches what was read and was left in place.
            // That is not an error, so the loop goes on to record 2, which is removed.
            const auto gone = writer.removeUnchanged(record);
            if (!gone) return gone.error();
            removed.push_back(*gone);
        }
        return {};
    });
    ASSERT_TRUE(written) << testing::failureOf(written);
    EXPECT_THAT(removed, ElementsAre(false, true));
    EXPECT_THAT(SqliteFile(path).rows("SELECT id FROM download_records"), ElementsAre("1"));
}

// What is done with each record happens outside any read: another program
// commits meanwhile without waiting at all.
TEST_F(StoreMaintenance, ReadingPagesHoldsNoLockWhileTheRecordsAreWorkedOn) {
    std::vector<DownloadRecord> records;
    for (int i = 0; i < 2500; ++i) records.push_back(recordOf("https://s.example/" + std::to_string(i), "/p", "t"));
    fillStore(path, records);
    RecordsDatabase database = openDatabase(path);
    SqliteFile other(path);  // no busy timeout: a held lock fails its commit at once
    std::uint64_t seen = 0;
    ASSERT_TRUE(database.forEachRecord([&](const DownloadRecord& record) {
        // True for the 1st, 1001st and 2001st record, so the other connection writes at several
        // points of the reading and not just at its start.
        if (++seen % 1000 == 1) {
            // BEGIN IMMEDIATE asks for the write lock at once. With a rollback journal, the commit
            // also needs other connections to hold no read lock.
            other.exec("BEGIN IMMEDIATE; INSERT INTO download_records (url) VALUES ('during " + record.Url +
                       "'); COMMIT");
        }
        return true;
    }));
    // At least, not exactly: rows inserted during the reading may or may not be visited as well.
    EXPECT_GE(seen, 2500u);
}

// open() must fail where openOrCreate() would make the file. The last check guards against an
// empty database left behind by the attempt, as SQLite creates a missing file by default.
TEST_F(StoreMaintenance, AMissingDatabaseIsToldNotMade) {
    auto opened = RecordsDatabase::open(path.string(), 5000ms);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "there is no records database at " + path.string() + " (see db_path in the settings)");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace varnelo::records_command
