/*
 * Runs MovedFilesFinder against a database and files on disk, with the folder dialog replaced by a
 * stored callback. A test calls start(), answers through dialog, waits in ended() for the search
 * to leave its running phases, then checks the progress and the rows in the store. The fixture's
 * storePath is asked for through a lambda, so a test can redirect later searches by assigning to
 * it.
 */
#include "desktop/moved_files_finder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "records_command/fingerprinted_store.h"
#include "support/sqlite_file.h"

namespace varnelo::desktop {
namespace {

using history::MovedFilesProgress;
using Phase = MovedFilesProgress::Phase;
using ::testing::ElementsAre;
using varnelo::testing::SqliteFile;
using varnelo::testing::utf8;

// The finder over a real store and real files; the folder dialog is the
// test's, answered when the test says.
class MovedFilesFinderTest : public records_command::FingerprintedStoreTest {
protected:
    // Polls every 5 ms while the phase is Searching or Stopping. After 20 seconds it returns the
    // progress as it stands, so a stuck search fails the caller's phase check and does not hang
    // the test. Choosing counts as ended here, so the dialog has to be answered first.
    MovedFilesProgress ended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto progress = finder.progress();
            if (progress.phase != Phase::Searching && progress.phase != Phase::Stopping) return progress;
            if (std::chrono::steady_clock::now() > deadline) return progress;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // This and dialog are declared before finder, whose lambdas use them: members are destroyed in
    // reverse order, so both outlive it.
    std::string storePath = utf8(db);
    // Holds the finder's callback from the moment start() opens the dialog. Calling it is the
    // user's answer: a path for a chosen folder, nullopt for a cancelled dialog.
    std::function<void(std::optional<std::string>)> dialog;
    MovedFilesFinder finder{
        [this] { return storePath; },
        [this](std::function<void(std::optional<std::string>)> chosen) { dialog = std::move(chosen); }};
};

TEST_F(MovedFilesFinderTest, LinksTheRecordsToTheirFilesInTheChosenFolder) {
    const auto a = file(dir / "pics" / "a.jpg", "one");
    const auto b = file(dir / "pics" / "b.jpg", "two");
    const auto c = file(dir / "pics" / "c.jpg", "three");
    // The fingerprints are stored while the files are still in place. The three contents differ,
    // so a match points to one record.
    storeFingerprinted({a, b, c});
    std::filesystem::create_directories(dir / "moved");
    std::filesystem::rename(dir / "pics" / "a.jpg", dir / "moved" / "a.jpg");
    // With a new name as well as a new folder, this file can be recognised by its content but not
    // by its name.
    std::filesystem::rename(dir / "pics" / "b.jpg", dir / "moved" / "b renamed.jpg");
    std::filesystem::remove(c);

    ASSERT_TRUE(finder.start());
    EXPECT_EQ(finder.progress().phase, Phase::Choosing);
    EXPECT_FALSE(finder.start()) << "one search at a time, the dialog's too";
    ASSERT_TRUE(dialog);
    dialog(utf8(dir / "moved"));
    EXPECT_FALSE(finder.start());

    const auto progress = ended();
    EXPECT_EQ(progress.phase, Phase::Done);
    EXPECT_EQ(progress.folder, utf8(dir / "moved"));
    // The three records split into two linked and one missing: c.jpg was deleted, so its row keeps
    // the old name.
    EXPECT_EQ(progress.lookedFor, 3u);
    EXPECT_EQ(progress.linked, 2u);
    EXPECT_EQ(progress.stillMissing, 1u);
    EXPECT_THAT(SqliteFile(db).rows("SELECT id, filename FROM download_records ORDER BY id"),
                ElementsAre("1|a.jpg", "2|b renamed.jpg", "3|c.jpg"));
    EXPECT_TRUE(finder.start()) << "a search that has ended makes way for the next";
}

TEST_F(MovedFilesFinderTest, ACancelledDialogLeavesItAsItWasAndWhatCannotBeSearchedIsTold) {
    ASSERT_TRUE(finder.start());
    dialog(std::nullopt);
    EXPECT_EQ(finder.progress().phase, Phase::Idle);

    const auto a = file(dir / "pics" / "a.jpg", "one");
    storeFingerprinted({a});
    ASSERT_TRUE(finder.start());
    dialog(utf8(dir / "pics"));
    auto progress = ended();
    EXPECT_EQ(progress.phase, Phase::Done);
    EXPECT_EQ(progress.lookedFor, 0u) << "nothing is missing";

    // Now one record has lost its file, so this search has something to look for when it meets the
    // unreadable folder.
    std::filesystem::remove(a);
    ASSERT_TRUE(finder.start());
    dialog(utf8(dir / "no such folder"));
    progress = ended();
    EXPECT_EQ(progress.phase, Phase::Failed);
    EXPECT_EQ(progress.error, "the folder could not be read");

    // The chosen folder exists this time and the store's does not, so the error must name the
    // database file.
    storePath = utf8(dir / "no such folder" / "records.db");
    ASSERT_TRUE(finder.start());
    dialog(utf8(dir.path()));
    progress = ended();
    EXPECT_EQ(progress.phase, Phase::Failed);
    EXPECT_THAT(progress.error, ::testing::HasSubstr("records.db"));
}

}  // namespace
}  // namespace varnelo::desktop
