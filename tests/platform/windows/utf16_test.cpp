/*
 * Checks the conversions between UTF-8 and UTF-16 against tables of texts: valid text survives
 * both directions, and text that is not valid gives nullopt instead of a repaired copy.
 */
#include "platform/windows/utf16.h"

#include <gtest/gtest.h>

namespace varnelo::platform {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L""},
        {"C:\\Pics\\cat.jpg", L"C:\\Pics\\cat.jpg"},
        {"\xd0\x9a\xd0\xbe\xd1\x82", L"\u041a\u043e\u0442"},  // Cyrillic
        {"\xe7\x8c\xab.jpg", L"\u732b.jpg"},                  // CJK
        {"\xf0\x9f\x98\x80", L"\U0001F600"},                  // emoji: a surrogate pair
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(toUtf16(utf8), utf16) << utf8;
        EXPECT_EQ(toUtf8(utf16), utf8) << utf8;
    }
}

// The UTF-8 cases include a sequence cut short, an overlong form, an encoded surrogate and a value
// past U+10FFFF.
TEST(Utf16, InvalidTextConvertsToNothing) {
    // A replacement character in their place could name another file.
    for (const std::string bad : {"\xff", "a\x80", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_EQ(toUtf16(bad), std::nullopt) << ::testing::PrintToString(bad);
    }
    for (const std::wstring& bad : {std::wstring(1, wchar_t(0xd800)), std::wstring(L"a") + wchar_t(0xdc00)}) {
        EXPECT_EQ(toUtf8(bad), std::nullopt);
    }
}

TEST(Utf16, WindowsPathsHoldNoNul) {
    EXPECT_EQ(toWindowsPath("C:\\a.jpg"), L"C:\\a.jpg");
    // The explicit length keeps the NUL inside the string; without it the text would end at
    // C:\a.jpg, a valid path.
    EXPECT_EQ(toWindowsPath(std::string("C:\\a.jpg\0.png", 14)), std::nullopt);
    EXPECT_EQ(toWindowsPath("C:\\\xff.jpg"), std::nullopt);
}

}  // namespace
}  // namespace varnelo::platform
