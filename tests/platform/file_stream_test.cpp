#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include "platform/filesystem.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::platform {
namespace {

using testing::utf8;

TEST(FileStream, OpensByNameAndTellsWhyNot) {
    testing::TempDir dir;
    const std::string folder = utf8(dir.path());
    // Names in the scripts a user's files are likely to use: Фото 图片 😀.
    const std::string path =
        joinPath(folder, "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xe5\x9b\xbe\xe7\x89\x87 \xf0\x9f\x98\x80.jsonl");
    {
        const auto written = openFile(path, FileAccess::Write);
        ASSERT_TRUE(written) << written.error().message();
        std::fputs("a\r\nb\n", written->get());
    }
    EXPECT_TRUE(std::filesystem::exists(testing::pathFromUtf8(path)));  // under that name, not a lookalike
    EXPECT_EQ(fileSize(path), 5u);                                      // bytes as written: no line-ending translation
    const auto read = openFile(path, FileAccess::Read);
    ASSERT_TRUE(read) << read.error().message();
    char content[8] = {};
    EXPECT_EQ(std::fread(content, 1, sizeof content, read->get()), 5u);
    EXPECT_STREQ(content, "a\r\nb\n");

    // Written again, it is emptied first.
    ASSERT_TRUE(openFile(path, FileAccess::Write));
    EXPECT_EQ(fileSize(path), 0u);

    const auto inMissingFolder = openFile(joinPath(joinPath(folder, "none"), "x"), FileAccess::Write);
    ASSERT_FALSE(inMissingFolder);
    EXPECT_EQ(inMissingFolder.error(), std::errc::no_such_file_or_directory);
    const auto missing = openFile(joinPath(folder, "missing"), FileAccess::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fileSize(joinPath(folder, "missing")), std::nullopt);
}

}  // namespace
}  // namespace varnelo::platform
