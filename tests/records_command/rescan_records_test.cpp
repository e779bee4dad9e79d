#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "records_command/fingerprinted_store.h"
#include "records_command/rescan_records.h"
#include "store/connection.h"
#include "support/utf8_path.h"

namespace varnelo::records_command {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
using varnelo::testing::utf8;

class RescanTest : public FingerprintedStoreTest {
protected:
    Result<RescanOutcome> rescan(std::vector<std::string> folders) {
        Progress progress(nullptr);
        return rescanRecords(database, {std::move(folders), false, platform::hostPathStyle()}, progress);
    }
    std::vector<std::string> paths() {
        return SqliteFile(db).rows("SELECT id, filepath FROM download_records ORDER BY id");
    }
};

// Never a guess: a content in several files goes to the one in the record's
// old folder, or to none.
TEST_F(RescanTest, SeveralFilesOfOneContentLinkOnlyToTheOneInTheOldFolder) {
    const auto a = file(dir / "pics" / "a.jpg", "same");
    const auto b = file(dir / "other" / "b.jpg", "else");
    storeFingerprinted({a, b});
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    const auto aHere = file(dir / "pics" / "a copy.jpg", "same");
    file(dir / "far" / "a.jpg", "same");
    file(dir / "far" / "b1.jpg", "else");
    file(dir / "far" / "b2.jpg", "else");

    const auto found = rescan({utf8(dir.path())});
    ASSERT_TRUE(found) << failureOf(found);
    ASSERT_EQ(found->linked.size(), 1u);
    EXPECT_EQ(found->linked.front().newPath, aHere);
    ASSERT_EQ(found->ambiguous.size(), 1u);
    EXPECT_EQ(found->ambiguous.front().record.ID, 2u);
    EXPECT_EQ(found->ambiguous.front().paths.size(), 2u);
    EXPECT_THAT(paths(), ElementsAre("1|" + aHere, "2|" + b));
    EXPECT_THAT(SqliteFile(db).rows("SELECT filename FROM download_records WHERE id = 1"), ElementsAre("a copy.jpg"));
}

// Two names of one file are one candidate; a present record's file is none.
TEST_F(RescanTest, HardLinksAreOneFileAndAnotherRecordsFileIsNoCandidate) {
    const auto gone = file(dir / "pics" / "gone.jpg", "content");
    const auto kept = file(dir / "pics" / "kept.jpg", "content");  // a present record of the same content
    const auto other = file(dir / "pics" / "other.jpg", "other");
    storeFingerprinted({gone, kept, other});
    std::filesystem::remove(gone);
    std::filesystem::remove(other);
    const auto linked = file(dir / "elsewhere" / "other.jpg", "other");
    std::filesystem::create_hard_link(linked, dir / "elsewhere" / "other link.jpg");

    const auto found = rescan({utf8(dir.path())});
    ASSERT_TRUE(found) << failureOf(found);
    EXPECT_THAT(found->ambiguous, IsEmpty());
    EXPECT_EQ(found->stillMissing, 1u);  // gone.jpg: its content is only kept.jpg's
    ASSERT_EQ(found->linked.size(), 1u);
    EXPECT_EQ(found->linked.front().record.ID, 3u);
    EXPECT_EQ(std::filesystem::path(testing::pathFromUtf8(found->linked.front().newPath)).parent_path(),
              dir / "elsewhere");
    EXPECT_EQ(found->hashed, 2u);  // the two files of a wanted size; the rest were not read
}

// A watcher that asks the work to stop once it has seen `steps` of `what`.
class StopAfter final : public ProgressWatcher {
public:
    StopAfter(std::string what, std::uint64_t steps) : what_(std::move(what)), steps_(steps) {}
    void step(const char* what, std::uint64_t, std::uint64_t) override {
        if (what == what_ && steps_ > 0) --steps_;
    }
    bool stopAsked() const override { return steps_ == 0; }

private:
    std::string what_;
    std::uint64_t steps_;
};

// Stopped at any point of its way, a rescan writes nothing; a watcher that
// never stops it sees every step and changes nothing of the outcome.
TEST_F(RescanTest, AStoppedRescanWritesNothing) {
    const auto a = file(dir / "pics" / "a.jpg", "one");
    const auto b = file(dir / "pics" / "b.jpg", "two");
    storeFingerprinted({a, b});
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    file(dir / "moved" / "a.jpg", "one");
    file(dir / "moved" / "b.jpg", "two");
    const auto before = paths();

    for (const auto& [what, steps] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"checking files", 1}, {"files looked at", 1}, {"hashing", 1}}) {
        SCOPED_TRACE(what);
        StopAfter watcher(what, steps);
        Progress progress(nullptr, &watcher);
        const auto found = rescanRecords(database, {{utf8(dir.path())}, false, platform::hostPathStyle()}, progress);
        ASSERT_TRUE(found) << failureOf(found);
        EXPECT_TRUE(found->stopped);
        EXPECT_THAT(found->linked, IsEmpty());
        EXPECT_EQ(paths(), before);
    }
    StopAfter never("never named", 1);
    Progress progress(nullptr, &never);
    const auto found = rescanRecords(database, {{utf8(dir.path())}, false, platform::hostPathStyle()}, progress);
    ASSERT_TRUE(found) << failureOf(found);
    EXPECT_FALSE(found->stopped);
    EXPECT_EQ(found->linked.size(), 2u);
}

}  // namespace
}  // namespace varnelo::records_command
