/*
 * Runs relocateRecords on a real database and real files, then checks both the counts it returns
 * and the rows it leaves. A test stores records, moves their folder on disk as a user would, and
 * only then calls relocate. Where content matters, the fingerprints taken at the start decide
 * whether a file at the new place is the record's own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "records_command/fingerprinted_store.h"
#include "records_command/relocate_records.h"
#include "store/connection.h"
#include "support/utf8_path.h"

namespace varnelo::records_command {
namespace {

using ::testing::ElementsAre;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
using varnelo::testing::utf8;

class RelocateTest : public FingerprintedStoreTest {
protected:
    // The folders are paths of the machine running the test, so they go in as UTF-8, like the
    // stored paths, with the host's own path rules.
    Result<RelocateOutcome> relocate(const std::filesystem::path& from, const std::filesystem::path& to,
                                     bool dryRun = false) {
        Progress progress(nullptr);
        return relocateRecords(database, {utf8(from), utf8(to), dryRun, platform::hostPathStyle()}, progress);
    }
};

TEST_F(RelocateTest, RecordsAndDroppedRecordsFollowTheirFilesWhenTheContentIsTheirs) {
    const auto old = dir / "old";
    // Each record meets a different fate: 1 moves intact, 2 moves after being dropped, 3 finds
    // other content at the new place, 4 finds no file there, and 5 lies outside the folder.
    const std::vector<std::string> paths{file(old / "a.jpg", "aaa"), file(old / "sub/b.jpg", "bbb"),
                                         file(old / "c.jpg", "ccc"), file(old / "d.jpg", "ddd"),
                                         file(dir / "elsewhere/e.jpg", "eee")};
    // This reads the files to fingerprint them, so it has to come before the rename and the
    // changes below.
    storeFingerprinted(paths, "2025-01-01 00:00:00+00:00");
    // The folder replaced, the rest as stored (separators and all).
    const auto moved = [&](std::size_t i) { return utf8(dir / "new") + paths[i].substr(utf8(old).size()); };
    // Record 2's file went and /check dropped it.
    ASSERT_EQ(failureOf(store::dropRecord(database.connection(), 2, "t")), "");
    std::filesystem::rename(old, dir / "new");
    file(dir / "new/c.jpg", "CCC");              // same size, other content
    std::filesystem::remove(dir / "new/d.jpg");  // gone for good

    // The dry run must foretell the counts of the real run yet write nothing: four rows remain, as
    // record 2 is still dropped.
    const auto dry = relocate(old, dir / "new", true);
    ASSERT_TRUE(dry) << failureOf(dry);
    EXPECT_EQ(dry->written.updated, 1u);
    EXPECT_EQ(dry->written.restored, 1u);
    EXPECT_EQ(storedRows(db).size(), 4u);

    const auto relocated = relocate(old, dir / "new");
    ASSERT_TRUE(relocated) << failureOf(relocated);
    // The dropped record counts as under FROM, so 4 is 1 updated, 1 restored and 2 still missing.
    // Record 3 is among those still missing and is counted again as other content.
    EXPECT_EQ(relocated->underFrom, 4u);
    EXPECT_EQ(relocated->written.updated, 1u);
    EXPECT_EQ(relocated->written.restored, 1u);
    EXPECT_EQ(relocated->stillMissing, 2u);
    EXPECT_EQ(relocated->otherContent, 1u);
    // Records 3 and 4 keep their old paths, although no file is there any more.
    EXPECT_THAT(SqliteFile(db).rows("SELECT id, filepath FROM download_records ORDER BY id"),
                ElementsAre("1|" + moved(0), "2|" + moved(1), "3|" + paths[2], "4|" + paths[3], "5|" + paths[4]));
    EXPECT_THAT(SqliteFile(db).rows("SELECT record_id, filepath, state FROM file_fingerprints WHERE record_id < 3"),
                ElementsAre("1|" + moved(0) + "|1", "2|" + moved(1) + "|1"));
    EXPECT_THAT(SqliteFile(db).rows("SELECT count(*) FROM dropped_records"), ElementsAre("0"));
}

TEST_F(RelocateTest, ADroppedRecordWhoseUrlWasSavedAgainStaysDroppedAndTheDryRunSaysSo) {
    const auto old = dir / "old";
    storeFingerprinted({file(old / "a.jpg", "aaa")}, "2025-01-01 00:00:00+00:00");
    ASSERT_EQ(failureOf(store::dropRecord(database.connection(), 1, "t")), "");
    // The extension downloaded the URL again meanwhile.
    fillStore(db, {recordOf("https://x/1", file(dir / "again/a.jpg", "aaa"), "2025-02-01 00:00:00+00:00")});
    std::filesystem::rename(old, dir / "new");

    // The dry run goes first, and the real run must then find the same dropped record and report
    // the same counts.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        const auto relocated = relocate(old, dir / "new", dryRun);
        ASSERT_TRUE(relocated) << failureOf(relocated);
        EXPECT_EQ(relocated->written.restored, 0u);
        EXPECT_EQ(relocated->written.keptNewer, 1u);
    }
    // One row for the URL, with the newer file's path: the old record is not put back beside it.
    EXPECT_THAT(SqliteFile(db).rows("SELECT filepath FROM download_records"), ElementsAre(utf8(dir / "again/a.jpg")));
}

TEST_F(RelocateTest, AFolderThatHoldsNoRecordIsAFailure) {
    storeFingerprinted({file(dir / "old/a.jpg", "a")}, "2025-01-01 00:00:00+00:00");
    // "ol" is the start of the name "old" but not a whole path element, so it must match nothing.
    const auto moved = relocate(dir / "ol", dir / "new");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, "no record's file is stored under " + utf8(dir / "ol"));
}

// A store no fingerprinter has seen: existence is all there is to go by.
TEST_F(RelocateTest, WithoutFingerprintsAFileAtTheNewPlaceIsEnough) {
    // Unlike storeFingerprinted, this does not call ensureFingerprintTables, so relocateRecords
    // has to manage without that step.
    fillStore(db, {recordOf("https://x/1", file(dir / "old/a.jpg", "a"), "t")});
    std::filesystem::rename(dir / "old", dir / "new");
    const auto moved = relocate(dir / "old", dir / "new");
    ASSERT_TRUE(moved) << failureOf(moved);
    EXPECT_EQ(moved->written.updated, 1u);
    EXPECT_THAT(SqliteFile(db).rows("SELECT filepath FROM download_records"), ElementsAre(utf8(dir / "new/a.jpg")));
}

}  // namespace
}  // namespace varnelo::records_command
