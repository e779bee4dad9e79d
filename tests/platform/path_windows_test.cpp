#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/windows/path_windows.h"

namespace varnelo::platform {
namespace {

struct CleanCase {
    std::string_view path;
    std::string_view cleaned;
};

constexpr std::array<CleanCase, 53> kCleanCases{{
    // The documented examples.
    {"C:/Pics/./cat.jpg", "C:\\Pics\\cat.jpg"},
    {"C:\\Pics\\..\\cat.jpg", "C:\\cat.jpg"},
    {"C:\\Pics\\\\", "C:\\Pics"},
    {"pics\\cat.jpg", "pics\\cat.jpg"},
    {"C:/Pics/cat.jpg", "C:\\Pics\\cat.jpg"},
    {"C:\\..", "C:\\"},
    {"..\\a", "..\\a"},
    {"C:\\", "C:\\"},
    {"C:", "C:."},
    {"", "."},
    {"a/../c:x", ".\\c:x"},
    // Both separators, runs of them, trailing ones.
    {"a/b\\c", "a\\b\\c"},
    {"a\\/\\b//c", "a\\b\\c"},
    {"\\pics\\", "\\pics"},
    {"/", "\\"},
    {"C:\\Pics\\.\\.\\", "C:\\Pics"},
    // "..": removes the element before it, dropped at a root, kept in front.
    {"a\\b\\..\\..\\..\\c", "..\\c"},
    {"..\\..\\a\\..", "..\\.."},
    {"\\..\\..\\a", "\\a"},
    {"C:\\a\\..\\..\\b", "C:\\b"},
    {"a\\..", "."},
    // A drive without root: relative to that drive's current folder.
    {"C:a\\..\\..\\b", "C:..\\b"},
    {"C:.", "C:."},
    {"c:pics\\.\\cat.jpg", "c:pics\\cat.jpg"},
    {"C:a\\..", "C:."},
    // Network shares: the share is a root that ".." cannot leave.
    {"\\\\server\\share\\pics\\..\\cat.jpg", "\\\\server\\share\\cat.jpg"},
    {"//server/share/pics/cat.jpg", "\\\\server\\share\\pics\\cat.jpg"},
    {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
    {"\\\\server\\share", "\\\\server\\share"},
    {"\\\\server\\share\\", "\\\\server\\share\\"},
    // Not a share: the server or share name is missing.
    {"\\\\server", "\\server"},
    {"\\\\server\\\\share", "\\server\\share"},
    {"\\\\\\server\\share", "\\server\\share"},
    // Device paths: the device's name belongs to the volume.
    {"\\\\.\\C:\\pics\\..\\..\\cat.jpg", "\\\\.\\C:\\cat.jpg"},
    {"//./C:/pics/cat.jpg", "\\\\.\\C:\\pics\\cat.jpg"},
    {"\\\\?\\C:\\pics\\.\\cat.jpg", "\\\\?\\C:\\pics\\cat.jpg"},
    {"//?/C:/pics", "\\\\?\\C:\\pics"},
    {"\\\\.\\C:", "\\\\.\\C:"},
    {"\\\\.\\pipe\\name\\..", "\\\\.\\pipe\\"},
    {"\\\\?\\UNC\\server\\share\\a\\..\\..\\b", "\\\\?\\UNC\\server\\share\\b"},
    {"\\\\?\\unc\\server\\share", "\\\\?\\unc\\server\\share"},
    {"\\??\\C:\\pics\\..\\cat.jpg", "\\??\\C:\\cat.jpg"},
    {"\\\\.", "\\\\."},
    // Cleaning must not turn a path without volume into a drive path...
    {"./c:x", ".\\c:x"},
    {"a\\..\\b:\\c", ".\\b:\\c"},
    {"x\\..\\C:", ".\\C:"},
    {"ab:c", "ab:c"},
    {"\\a\\..\\c:x", "\\c:x"},
    // ... or into an NT device path.
    {"\\a\\..\\??\\C:\\x", "\\.\\??\\C:\\x"},
    {"/?\?/C:/x", "\\.\\??\\C:\\x"},
    {"\\??", "\\.\\??"},
    {"\\\\??", "\\.\\??"},
    // Names that only look like "." or "..".
    {"C:\\...\\..x\\ ..\\cat .jpg", "C:\\...\\..x\\ ..\\cat .jpg"},
}};

TEST(WindowsPathTest, CleansLexically) {
    for (const auto& [path, cleaned] : kCleanCases) {
        EXPECT_EQ(cleanWindowsPath(path), cleaned) << "path: " << path;
    }
}

// Every path over a small alphabet that holds all the syntax: cleaning a
// cleaned path changes nothing, the volume name survives (with "\" only), and
// a path without a volume name never gains one.
TEST(WindowsPathTest, CleaningIsStableAndKeepsTheVolume) {
    constexpr std::string_view kAlphabet = "a.\\/:?";
    std::string path;
    const auto visit = [&](auto&& self, std::size_t depth) -> void {
        const std::string cleaned = cleanWindowsPath(path);
        ASSERT_EQ(cleanWindowsPath(cleaned), cleaned) << "path: " << path;

        std::string volume = path.substr(0, windowsVolumeNameLength(path));
        std::ranges::replace(volume, '/', '\\');
        ASSERT_EQ(cleaned.substr(0, windowsVolumeNameLength(cleaned)), volume) << "path: " << path;
        if (depth == 7) return;
        for (const char c : kAlphabet) {
            path.push_back(c);
            self(self, depth + 1);
            path.pop_back();
        }
    };
    visit(visit, 0);
}

}  // namespace
}  // namespace varnelo::platform
