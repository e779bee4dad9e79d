/*
 * Checks how stored paths are split and moved from one folder to another, purely as strings: the
 * paths need not exist. The style is passed with each call, so the rules for both systems are
 * tested in one run on either. relocatedPath and isWithinFolder share one table, because they must
 * agree on what lies in a folder.
 */
#include <gtest/gtest.h>

#include "records_command/folder_prefix.h"

namespace varnelo::records_command {
namespace {

TEST(FolderPrefix, RelocatesWholeElementsByEachSystemsRules) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* from;
        const char* to;
        std::optional<std::string> relocated;
    };
    // A final separator on either folder makes no difference: /home/u/Pictures/x/a.jpg from
    // /home/u/Pictures/ to /mnt/d/ leaves x/a.jpg, joined by a single slash. A root as target
    // likewise gives /a.jpg, not //a.jpg.
    const Case cases[] = {
        {PathStyle::Posix, "/home/u/Pictures/a.jpg", "/home/u/Pictures", "/mnt/d/Pictures", "/mnt/d/Pictures/a.jpg"},
        {PathStyle::Posix, "/home/u/Pictures/x/a.jpg", "/home/u/Pictures/", "/mnt/d/", "/mnt/d/x/a.jpg"},
        {PathStyle::Posix, "/home/u/Pictures", "/home/u/Pictures", "/p", "/p"},
        // Not the same element, not the same case, not at the start.
        {PathStyle::Posix, "/home/u/Pictures2/a.jpg", "/home/u/Pictures", "/p", std::nullopt},
        {PathStyle::Posix, "/home/u/pictures/a.jpg", "/home/u/Pictures", "/p", std::nullopt},
        {PathStyle::Posix, "/x/home/u/a.jpg", "/home/u", "/p", std::nullopt},
        {PathStyle::Posix, "/home/u/a\\b.jpg", "/home/u/a", "/p", std::nullopt},
        // Roots.
        {PathStyle::Posix, "/a.jpg", "/", "/mnt/d", "/mnt/d/a.jpg"},
        {PathStyle::Posix, "/mnt/d/a.jpg", "/mnt/d", "/", "/a.jpg"},
        // Beyond ASCII, exactly.
        {PathStyle::Posix, "/home/u/Bilder \u00c4/\u753b.jpg", "/home/u/Bilder \u00c4", "/b", "/b/\u753b.jpg"},
        {PathStyle::Posix, "/home/u/Bilder \u00e4/\u753b.jpg", "/home/u/Bilder \u00c4", "/b", std::nullopt},
        // Windows: either separator, letters of either case, the rest as written.
        {PathStyle::Windows, "C:\\Users\\U\\Downloads\\a.jpg", "c:/users/u/downloads", "D:\\Downloads",
         "D:\\Downloads\\a.jpg"},
        {PathStyle::Windows, "C:/Users/U/Downloads/x/a.jpg", "C:\\USERS\\u\\Downloads\\", "E:/", "E:/x/a.jpg"},
        {PathStyle::Windows, "C:\\Users\\U\\Downloads2\\a.jpg", "C:\\Users\\U\\Downloads", "D:\\", std::nullopt},
        {PathStyle::Windows, "C:\\Bilder \u00c4\\a.jpg", "c:\\bilder \u00c4", "D:\\B", "D:\\B\\a.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relocatedPath(c.path, c.from, c.to, c.style), c.relocated) << c.path << " from " << c.from;
        // The folder itself counts as within, just as it can be relocated.
        EXPECT_EQ(isWithinFolder(c.path, c.from, c.style), c.relocated.has_value()) << c.path << " in " << c.from;
    }
}

// A file directly under the root has "/" as its folder, not an empty string. A backslash is part
// of the name in Posix style, while in Windows style the last separator of either kind splits the
// path and the folder keeps its separators as written.
TEST(FolderPrefix, FolderAndName) {
    EXPECT_EQ(folderOf("/a/b/c.jpg", PathStyle::Posix), "/a/b");
    EXPECT_EQ(folderOf("/c.jpg", PathStyle::Posix), "/");
    EXPECT_EQ(nameOf("/a/b/c.jpg", PathStyle::Posix), "c.jpg");
    EXPECT_EQ(nameOf("/a/b\\c.jpg", PathStyle::Posix), "b\\c.jpg");
    EXPECT_EQ(folderOf("C:\\a/b\\c.jpg", PathStyle::Windows), "C:\\a/b");
    EXPECT_EQ(nameOf("C:\\a/b\\c.jpg", PathStyle::Windows), "c.jpg");
}

}  // namespace
}  // namespace varnelo::records_command
