/*
 * Runs the fingerprinter against a store file in a temporary directory and reads the outcome back
 * over a separate SQLite connection. Tests save records through the store, start a fingerprinter
 * on the same database path, wait until it is idle and compare the file_fingerprints rows with
 * exact text. That database is where store, fingerprinter and checks meet, apart from the one test
 * that passes each save on through a callback. Hashes are stated for two contents, the bytes abc
 * and the empty file, so rewriting one as the other shows in both size and hash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fingerprint/fingerprinter.h"
#include "store/store.h"
#include "store/url_key.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/store_helpers.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::fingerprint {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
using varnelo::testing::utf8;

// Options not named here keep their defaults; a test that needs other intervals changes its own
// copy.
FingerprinterOptions quick() {
    FingerprinterOptions options;
    options.busyShare = 1.0;
    options.lowerPriority = false;
    return options;
}

class FingerprinterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(failureOf(store.migrate()), ""); }

    std::string file(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the path is returned. Opening truncates: the same name given again rewrites that file in
        // place.
        std::ofstream(path, std::ios::binary) << content;
        return utf8(path);
    }
    void save(const std::string& url, const std::string& path) {
        // A failed ASSERT leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_EQ(failureOf(store::saveNow(store, {0, url, store::getMD5(url), "f", path, "t"})), "");
    }
    std::unique_ptr<Fingerprinter> started(FingerprinterOptions options = quick()) {
        auto fingerprinter = Fingerprinter::start(utf8(dbPath), options);
        // Thrown, because ASSERT cannot be used in a function that returns a value.
        if (!fingerprinter) throw std::runtime_error(fingerprinter.error().message);
        EXPECT_TRUE((*fingerprinter)->waitIdle(10s));
        return std::move(*fingerprinter);
    }
    // "id|path|size|hash|state" of every row.
    std::vector<std::string> rows() {
        // hex() turns a NULL hash into empty text, so a row without one reads as path|0||3.
        return SqliteFile(dbPath).rows(
            "SELECT record_id, filepath, size, lower(hex(hash)), state FROM file_fingerprints ORDER BY record_id");
    }

    // Built in this order, since dbPath needs dir and store opens dbPath; destroyed in reverse, so
    // the store goes before its directory.
    TempDir dir;
    std::filesystem::path dbPath = dir / "records.db";
    store::Store store = store::openStore(dbPath);
};

TEST_F(FingerprinterTest, RecordsInTheStoreAreSizedAndHashedAtStart) {
    const std::string picture = file("a.jpg", "abc");
    const std::string folder = utf8(dir / "folder");
    std::filesystem::create_directory(folder);
    const std::string huge = file("huge.iso", "");
    // One byte past the limit, so the size is recorded and the hash is left out.
    std::filesystem::resize_file(huge, kMaxHashedSize + 1);
    save("https://x/1", picture);
    save("https://x/2", folder);
    save("https://x/3", huge);
    save("https://x/4", utf8(dir / "gone.jpg"));

    const auto fingerprinter = started();
    EXPECT_THAT(rows(), ElementsAre("1|" + picture + "|3|06b05ab6733a618578af5f94892f3950|1",        //
                                    "2|" + folder + "|0||3",                                         // unavailable
                                    "3|" + huge + "|" + std::to_string(kMaxHashedSize + 1) + "||2",  // size only
                                    "4|" + utf8(dir / "gone.jpg") + "|0||3"));
    EXPECT_EQ(fingerprinter->counts().hashed, 1u);
}

TEST_F(FingerprinterTest, ASavedRecordIsHashedWhereItWasSaved) {
    // Each commit that hashed files is counted for the readers that watch.
    const auto hashedCommits = [&] {
        const auto count = SqliteFile(dbPath).rows("SELECT value FROM fingerprint_meta WHERE key = 'hashed'");
        return count.empty() ? std::string("none") : count.front();
    };
    const auto fingerprinter = started();
    EXPECT_EQ(hashedCommits(), "none");
    // Set after the start, which found no records to hash. The lambda refers to a local, so
    // nothing may be saved through this store once the test body has ended.
    store.onSaved([&](std::uint64_t id, const std::string& path) { fingerprinter->saved(id, path); });
    save("https://x/1", file("a.jpg", "abc"));
    ASSERT_TRUE(fingerprinter->waitIdle(10s));
    EXPECT_THAT(rows(), ElementsAre("1|" + utf8(dir / "a.jpg") + "|3|06b05ab6733a618578af5f94892f3950|1"));
    EXPECT_EQ(hashedCommits(), "1");

    // Saved again to another file: the new file's fingerprint replaces the old.
    save("https://x/1", file("b.jpg", ""));
    ASSERT_TRUE(fingerprinter->waitIdle(10s));
    EXPECT_THAT(rows(), ElementsAre("1|" + utf8(dir / "b.jpg") + "|0|99aa06d3014798d86001c324468d497f|1"));
    EXPECT_EQ(hashedCommits(), "2");
}

// What a run before left: pending rows (killed before they were hashed), a
// fingerprint of a file changed in place since, and the row of a record
// removed by another program.
TEST_F(FingerprinterTest, WhatAnEarlierRunLeftIsCompletedAtStart) {
    const std::string pending = file("pending.jpg", "abc");
    const std::string changed = file("changed.jpg", "abc");
    save("https://x/1", pending);
    save("https://x/2", changed);
    { const auto first = started(); }
    SqliteFile(dbPath).exec(
        "UPDATE file_fingerprints SET state = 0, hash = NULL WHERE record_id = 1;"
        "INSERT INTO file_fingerprints VALUES(9, '/removed', 1, 1, NULL, 0)");
    file("changed.jpg", "");
    // Moves the time well past the first version's, so the change shows even where file times are
    // coarse.
    std::filesystem::last_write_time(changed, std::filesystem::last_write_time(changed) + 10s);

    const auto second = started();
    EXPECT_THAT(rows(), ElementsAre("1|" + pending + "|3|06b05ab6733a618578af5f94892f3950|1",
                                    "2|" + changed + "|0|99aa06d3014798d86001c324468d497f|1"));
}

// While the service runs: a later sweep compares each fingerprint with its
// file again.
TEST_F(FingerprinterTest, AFileRewrittenInPlaceIsHashedAgainByALaterSweep) {
    const std::string picture = file("a.jpg", "abc");
    save("https://x/1", picture);
    FingerprinterOptions options = quick();
    options.sweepEvery = std::chrono::seconds(1);
    options.verifyEvery = std::chrono::seconds(0);
    const auto fingerprinter = started(options);
    ASSERT_THAT(rows(), ElementsAre("1|" + picture + "|3|06b05ab6733a618578af5f94892f3950|1"));

    file("a.jpg", "");
    std::filesystem::last_write_time(picture, std::filesystem::last_write_time(picture) + 10s);
    const std::string rehashed = "1|" + picture + "|0|99aa06d3014798d86001c324468d497f|1";
    // Up to 100 waits of 100 ms, about 10 s. The rewrite is not announced to the fingerprinter, so
    // the test polls until a sweep has noticed it.
    for (int tries = 0; tries < 100 && rows() != std::vector<std::string>{rehashed}; ++tries) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_THAT(rows(), ElementsAre(rehashed));
}

}  // namespace
}  // namespace varnelo::fingerprint
