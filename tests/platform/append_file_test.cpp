/*
 * Checks an append-only file handle against real files in a temporary folder. What a handle adds
 * has to land at the file's current end, also after a second handle has written, long lines from
 * two threads must not mix, and the file stays usable while it is renamed or removed. A refused
 * open has to carry a message. The tests write through handles from openOrFail and compare the
 * bytes on disk through contentOf.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

AppendFile openOrFail(const fs::path& path) {
    auto opened = AppendFile::open(path.string());
    // Thrown because ASSERT_* needs a function returning void; GoogleTest reports the exception as
    // a failure of the running test.
    if (!opened) throw std::runtime_error(opened.error().message);
    return std::move(*opened);
}

TEST(AppendFile, AddsAtTheEndAndKeepsWhatWasThere) {
    testing::TempDir dir;
    const auto log = dir / "app.log";
    std::ofstream(log, std::ios::binary) << "earlier\n";
    AppendFile file = openOrFail(log);
    EXPECT_TRUE(file.append("one\n"));
    // Another writer of the same file, as a second program would be.
    AppendFile other = openOrFail(log);
    EXPECT_TRUE(other.append("two\n"));
    // This handle's last write ended at offset 12, and the other has since added 4 bytes. A handle
    // writing at its own remembered position would overwrite "two\n".
    EXPECT_TRUE(file.append("three\n"));
    EXPECT_EQ(contentOf(log), "earlier\none\ntwo\nthree\n");
}

TEST(AppendFile, LinesOfConcurrentWritersStayWhole) {
    testing::TempDir dir;
    const auto log = dir / "app.log";
    AppendFile first = openOrFail(log);
    AppendFile second = openOrFail(log);
    const std::string a = std::string(3000, 'a') + "\n";
    const std::string b = std::string(3000, 'b') + "\n";
    {
        // A jthread joins when destroyed, so the end of this block waits for all 400 appends
        // before the file is read.
        std::jthread one([&] {
            for (int i = 0; i < 200; ++i) first.append(a);
        });
        std::jthread two([&] {
            for (int i = 0; i < 200; ++i) second.append(b);
        });
    }
    std::istringstream lines(contentOf(log));
    std::string line;
    int count = 0;
    for (; std::getline(lines, line); ++count) {
        ASSERT_TRUE(line == a.substr(0, 3000) || line == b.substr(0, 3000)) << "line " << count << " is mixed";
    }
    EXPECT_EQ(count, 400);
}

TEST(AppendFile, OthersMayRenameAndDeleteItWhileOpen) {
    testing::TempDir dir;
    AppendFile file = openOrFail(dir / "app.log");
    file.append("kept\n");
    fs::rename(dir / "app.log", dir / "app.log.1");
    EXPECT_TRUE(file.append("moved along\n"));
    EXPECT_EQ(contentOf(dir / "app.log.1"), "kept\nmoved along\n");
    // Gone at once, or (older Windows, Wine) once the last handle closes.
    EXPECT_TRUE(fs::remove(dir / "app.log.1"));
}

TEST(AppendFile, ATakenPlaceGivesTheSystemsReason) {
    testing::TempDir dir;
    fs::create_directory(dir / "app.log");  // a folder where the file should be
    for (const auto& path : {dir / "app.log", dir / "missing" / "app.log"}) {
        const auto opened = AppendFile::open(path.string());
        ASSERT_FALSE(opened) << path;
        EXPECT_FALSE(opened.error().message.empty());
    }
}

}  // namespace
}  // namespace varnelo::platform
