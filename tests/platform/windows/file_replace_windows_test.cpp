/*
 * Checks on Windows that replacing a file works for names beyond ASCII and leaves no temporary
 * file, and that reading accepts only regular files up to a given size. Paths go in as UTF-8
 * strings, and what replaceFile wrote is read back through readRegularFile, so the first test
 * relies on both.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplaceFileOnWindows, CreatesThenReplacesWithNothingLeftBeside) {
    testing::TempDir dir;
    const std::string file =
        testing::utf8(dir.path()) + "\\\xd0\xbd\xd0\xb0\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xb9\xd0\xba\xd0\xb8.json";
    ASSERT_TRUE(replaceFile(file, "first"));
    EXPECT_EQ(readRegularFile(file, 100), "first");
    // The explicit length keeps the NUL and what follows it, so this also shows that neither
    // writing nor reading stops at a NUL.
    ASSERT_TRUE(replaceFile(file, std::string("se\0cond", 7)));
    EXPECT_EQ(readRegularFile(file, 100), std::string("se\0cond", 7));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(ReplaceFileOnWindows, FailureLeavesNoTemporaryFile) {
    testing::TempDir dir;
    // The number is compared with the Windows error code itself, so the system's own code has to
    // come through unchanged.
    EXPECT_EQ(replaceFile(testing::utf8(dir / "missing" / "config.json"), "x").error().value(), ERROR_PATH_NOT_FOUND);
    // Moving a file over a folder fails only after the temporary file was written.
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_FALSE(replaceFile(testing::utf8(dir / "taken"), "x"));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(ReadRegularFileOnWindows, ReadsOnlyRegularFilesWithinTheLimit) {
    testing::TempDir dir;
    std::ofstream(dir / "small", std::ios::binary) << "12345";
    EXPECT_EQ(readRegularFile(testing::utf8(dir / "small"), 5), "12345");
    // A file of 5 bytes against a limit of 4 gives nothing at all, not its first 4 bytes; a size
    // equal to the limit is still read.
    EXPECT_EQ(readRegularFile(testing::utf8(dir / "small"), 4), std::nullopt);
    EXPECT_EQ(readRegularFile(testing::utf8(dir.path()), 100), std::nullopt);  // a folder
    EXPECT_EQ(readRegularFile(testing::utf8(dir / "missing"), 100), std::nullopt);
    EXPECT_EQ(readRegularFile(testing::utf8(dir / "CON"), 100), std::nullopt);  // a device, never waited on
}

}  // namespace
}  // namespace varnelo::platform
