/*
 * Checks how paths are examined and folders created on a POSIX system. A path counts as absent
 * only when the answer is certain, creating folders succeeds when they are already there, and a
 * file in the way is reported as an error.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

TEST(Exists, OnlyNotFoundCountsAsAbsent) {
    testing::TempDir dir;
    std::ofstream(dir / "file.jpg") << "x";
    const std::string file = (dir / "file.jpg").string();
    // Each path is paired with the answer expected. The last name, 5000 characters long, makes the
    // lookup fail with an error other than "not found", which does not prove absence and so counts
    // as existing.
    const std::pair<std::string, bool> cases[] = {
        {file, true},
        {dir.path().string(), true},  // a folder
        {(dir / "missing.jpg").string(), false},
        {(dir / "missing" / "x.jpg").string(), false},  // a folder on the way is missing
        {file + "/inside", false},                      // a file used as a folder
        {"", false},
        {file + std::string(1, '\0') + ".png", false},  // would be examined as `file`
        {"/" + std::string(5000, 'a'), true},           // a name the system rejects
    };
    // The path is cut in the message so that the 5000-character name does not flood the output.
    for (const auto& [path, expected] : cases) EXPECT_EQ(exists(path), expected) << path.substr(0, 80);
}

TEST(CreateDirectories, MakesTheMissingFoldersAndTellsWhyItCannot) {
    testing::TempDir dir;
    const std::string nested = (dir / "a" / "b" / "c").string();
    ASSERT_TRUE(createDirectories(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(createDirectories(nested));  // already there
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(createDirectories((dir / "file").string()).error(), std::errc::not_a_directory);
    EXPECT_EQ(createDirectories((dir / "file" / "sub").string()).error(), std::errc::not_a_directory);
}

TEST(CreateParentDirectories, MakesTheFoldersAFileGoesIn) {
    testing::TempDir dir;
    const std::string file = (dir / "a" / "b" / "records.db").string();
    ASSERT_TRUE(createParentDirectories(file));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    // The last part of the path is the file's own name; it must not be made, neither as a file nor
    // as a folder.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(createParentDirectories("records.db"));  // in the working folder
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(createParentDirectories((dir / "file" / "records.db").string()).error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace varnelo::platform
