/*
 * Checks the path functions on Windows, where callers pass UTF-8 and the system works in UTF-16.
 * Names in several scripts have to survive looking up, creating and reading back, and bytes that
 * are not UTF-8 have to be refused. The expected files are made through pathFromUtf8 and the
 * standard library, apart from the functions under test. Some tests change the working folder or
 * APPDATA, which belong to the whole process, and set them back before they end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/filesystem.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;

// Names in the three planes a user's files are likely to use.
const std::string kCyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";  // Фото
const std::string kCjk = "\xe5\x9b\xbe\xe7\x89\x87";               // 图片
// Lies outside the Basic Multilingual Plane: four bytes in UTF-8 and a surrogate pair in UTF-16,
// so a conversion that handles only single units would break it.
const std::string kEmoji = "\xf0\x9f\x98\x80";                     // 😀

TEST(ExistsOnWindows, OnlyNotFoundCountsAsAbsent) {
    testing::TempDir dir;
    std::ofstream(dir / "file.jpg") << "x";
    const std::string base = testing::utf8(dir.path());
    const std::string unicode = base + "\\" + kCyrillic + " " + kCjk + " " + kEmoji + ".jpg";
    std::ofstream(testing::pathFromUtf8(unicode)) << "x";
    // The value is what exists has to answer, and true also covers paths whose absence is not
    // proven: the system refuses a<b>.jpg as a name, which is not the same as finding nothing
    // there.
    const std::pair<std::string, bool> cases[] = {
        {base + "\\file.jpg", true},
        {base + "/file.jpg", true},  // either separator
        {base, true},                // a folder
        {unicode, true},
        {base + "\\missing.jpg", false},
        {base + "\\missing\\x.jpg", false},    // a folder on the way is missing
        {base + "\\file.jpg\\inside", false},  // a file used as a folder
        {base + "\\a<b>.jpg", true},           // a name the system rejects
        {"", false},
        {base + "\\file.jpg" + std::string(1, '\0') + ".png", false},  // would be examined as file.jpg
        {base + "\\\xff.jpg", false},                                  // not UTF-8: names no file
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(exists(path), expected) << path;
}

TEST(ExistsOnWindows, ARelativePathIsTakenFromTheWorkingFolder) {
    testing::TempDir dir;
    fs::create_directory(testing::pathFromUtf8(testing::utf8(dir.path()) + "\\" + kCjk));
    std::ofstream(testing::pathFromUtf8(testing::utf8(dir.path()) + "\\" + kCjk + "\\" + kEmoji + ".jpg")) << "x";
    // Kept to be set back at the end, because later tests share the working folder and Windows
    // does not remove a folder that is a process's current one. The checks in between are EXPECT,
    // which carry on after a failure and so reach the restoring line.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(exists(kCjk + "\\" + kEmoji + ".jpg"));
    EXPECT_FALSE(exists(kCjk + "\\other.jpg"));
    fs::current_path(previous);
}

TEST(ConfigFolderOnWindows, IsAppDataWhenSetAndNotEmpty) {
    const std::string folder = "C:\\users\\" + kCyrillic + "\\AppData\\Roaming";
    {
        // Lives only in this block, so the next block starts from the variable's earlier state.
        const testing::ScopedEnvironment appData("APPDATA", folder);
        EXPECT_EQ(userConfigDir(), folder);
    }
    {
        const testing::ScopedEnvironment appData("APPDATA", std::nullopt);
        EXPECT_EQ(userConfigDir(), std::nullopt);
    }
    // An empty value is no folder: SetEnvironmentVariableW can make one that
    // the C runtime's functions cannot.
    const std::optional<std::string> previous = userConfigDir();
    SetEnvironmentVariableW(L"APPDATA", L"");
    EXPECT_EQ(userConfigDir(), std::nullopt);
    // A null value deletes the variable, so one that was unset at the start ends up unset again
    // and not empty.
    SetEnvironmentVariableW(L"APPDATA", previous ? testing::pathFromUtf8(*previous).c_str() : nullptr);
}

TEST(WorkingFolderOnWindows, ComesBackAsUtf8) {
    testing::TempDir dir;
    const std::string folder = testing::utf8(dir.path()) + "\\" + kCyrillic + " " + kEmoji;
    fs::create_directory(testing::pathFromUtf8(folder));
    const fs::path previous = fs::current_path();
    fs::current_path(testing::pathFromUtf8(folder));
    EXPECT_EQ(workingDir(), folder);
    fs::current_path(previous);
}

TEST(PathsOnWindows, JoinWithOneBackslash) {
    // Folder, name and the joined path. A backslash is added only if the folder does not already
    // end in a separator of either kind, so "C:/work/" keeps its slashes and gets no second one.
    // An empty folder gives the name alone, which stays relative.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"C:\\Users\\x\\AppData\\Roaming", "VarneloDesktopServer",
         "C:\\Users\\x\\AppData\\Roaming\\VarneloDesktopServer"},
        {"C:\\", "app.log", "C:\\app.log"},
        {"C:/work/", "app.log", "C:/work/app.log"},
        {"", "app.log", "app.log"},
    };
    for (const auto& [dir, name, joined] : cases) EXPECT_EQ(joinPath(dir, name), joined);
}

TEST(PathsOnWindows, CreateDirectoriesMakesUnicodeFolders) {
    testing::TempDir dir;
    // None of the three folders exists yet, so one call has to make them from the outermost
    // inwards.
    const std::string nested = testing::utf8(dir.path()) + "\\" + kCyrillic + "\\" + kCjk + "\\" + kEmoji;
    EXPECT_TRUE(createDirectories(nested));
    EXPECT_TRUE(fs::is_directory(testing::pathFromUtf8(nested)));
    EXPECT_TRUE(createDirectories(nested));  // already there
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(createDirectories(testing::utf8(dir.path()) + "\\file\\sub"));
    // A name that is not UTF-8 could only be made as some other name.
    EXPECT_EQ(createDirectories(testing::utf8(dir.path()) + "\\\xff").error().value(), ERROR_INVALID_NAME);
}

TEST(PathsOnWindows, CreateParentDirectoriesMakesTheFoldersAFileGoesIn) {
    testing::TempDir dir;
    // The two separators are mixed on purpose: the folder part has to be found whichever of them
    // is used.
    const std::string folder = testing::utf8(dir.path()) + "\\" + kCyrillic + "/" + kEmoji;
    EXPECT_TRUE(createParentDirectories(folder + "\\records.db"));
    EXPECT_TRUE(fs::is_directory(testing::pathFromUtf8(folder)));
    EXPECT_FALSE(fs::exists(testing::pathFromUtf8(folder + "\\records.db")));
    // A bare name has no folder part, so there is nothing to make and that counts as success.
    EXPECT_TRUE(createParentDirectories("records.db"));  // in the working folder
    // The byte 0xFF never occurs in UTF-8. Here it is in the folder's name, not the file's, so the
    // folder cannot be made under the name asked for.
    EXPECT_EQ(createParentDirectories(testing::utf8(dir.path()) + "\\\xff\\records.db").error().value(),
              ERROR_INVALID_NAME);
}

}  // namespace
}  // namespace varnelo::platform
