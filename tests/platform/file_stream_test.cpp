#include "platform/file_stream.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>

#include "platform/console.h"
#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

TEST(FileStream, OpensByNameAndTellsWhyNot) {
    testing::TempDir dir;
    const std::string path = (dir / "out.jsonl").string();
    std::error_code error;
    {
        FileStream written = openFile(path, FileAccess::Write, error);
        ASSERT_TRUE(written) << error.message();
        std::fputs("a\r\nb", written.get());
    }
    EXPECT_EQ(fileSize(path), 4u);  // bytes as written: no line-ending translation
    FileStream read = openFile(path, FileAccess::Read, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::fgetc(read.get()), 'a');
    EXPECT_FALSE(error);

    EXPECT_FALSE(openFile((dir / "none" / "x").string(), FileAccess::Write, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(openFile((dir / "missing").string(), FileAccess::Read, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(fileSize((dir / "missing").string()), std::nullopt);
}

TEST(Console, OnlyATerminalIsOne) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* terminal = fdopen(slave, "w");
    EXPECT_TRUE(isTerminal(terminal));
    std::fclose(terminal);
    ::close(master);

    std::FILE* file = std::tmpfile();
    EXPECT_FALSE(isTerminal(file));
    std::fclose(file);
}

}  // namespace
}  // namespace varnelo::platform
