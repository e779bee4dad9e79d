/*
 * Checks on a POSIX system that replacing a file swaps in the whole new content with a fixed mode,
 * and that neither success nor failure leaves a temporary file beside it. It also checks that
 * creating private folders gives mode 0700 to the ones it makes and leaves existing ones alone.
 * The helpers read content, mode and number of entries back from the file system.
 */
#include "platform/file_replace.h"
#include "platform/private_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::size_t entriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplaceFile, CreatesThenReplacesWithNothingLeftBeside) {
    testing::TempDir dir;
    const auto file = dir / "entry.desktop";

    ASSERT_TRUE(replaceFile(file, "first\n"));
    EXPECT_EQ(contentOf(file), "first\n");
    EXPECT_EQ(modeOf(file), 0644u);

    // The old file is now 0400, so finding 0644 afterwards shows that the mode is neither taken
    // from the replaced file nor blocked by it.
    fs::permissions(file, fs::perms::owner_read);
    // The length is given because the text holds a NUL; built from the bare literal, the string
    // would end after "se".
    ASSERT_TRUE(replaceFile(file, std::string("se\0cond", 7)));
    EXPECT_EQ(contentOf(file), std::string("se\0cond", 7));
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(ReplaceFile, FailureLeavesNoTemporaryFile) {
    testing::TempDir dir;
    EXPECT_EQ(replaceFile(dir / "missing" / "entry.desktop", "x").error(), std::errc::no_such_file_or_directory);

    // Renaming a file over a folder fails only after the temporary file was
    // written.
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_EQ(replaceFile(dir / "taken", "x").error(), std::errc::is_a_directory);
    // Only the folder "taken" may be left.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(CreatePrivateDirectories, MakesOnlyTheMissingFoldersPrivate) {
    testing::TempDir dir;
    fs::create_directory(dir / "a");
    // Mode 0744 differs from the private 0700, so a change to the existing folder would show
    // below.
    fs::permissions(dir / "a", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    ASSERT_TRUE(createPrivateDirectories(dir / "a" / "b" / "c"));
    EXPECT_EQ(modeOf(dir / "a"), 0744u);
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b" / "c"), 0700u);
    EXPECT_TRUE(createPrivateDirectories(dir / "a" / "b" / "c"));
}

TEST(CreatePrivateDirectories, AFileInTheWayIsAnError) {
    testing::TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(createPrivateDirectories(dir / "file").error(), std::errc::not_a_directory);
    EXPECT_EQ(createPrivateDirectories(dir / "file" / "sub").error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace varnelo::platform
