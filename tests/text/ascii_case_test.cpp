#include "text/ascii_case.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace varnelo::text {
namespace {

TEST(AsciiCase, EqualsIgnoringAsciiCaseFoldsOnlyAToZ) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"localhost", "localhost", true},
        {"LocalHost", "localhost", true},
        {"AUTOINCREMENT", "autoincrement", true},
        {"", "", true},
        {"url", "urls", false},
        {"url", "", false},
        // Next to the letters, one bit apart from them like a letter's cases.
        {"@[\\]^", "`{|}~", false},
        // UTF-8: É and é are left as they are.
        {"\xc3\x89", "\xc3\xa9", false},
        {"Stra\xc3\x9f"
         "e",
         "STRA\xc3\x9f"
         "E",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

// Texts that end where their memory ends, as a request's bytes may: with
// AddressSanitizer, a read past either end fails here.
TEST(AsciiCase, ReadsNothingPastTheTexts) {
    const auto a = std::make_unique<char[]>(3);
    const auto b = std::make_unique<char[]>(3);
    std::ranges::copy(std::string_view("Unc"), a.get());
    std::ranges::copy(std::string_view("UNC"), b.get());
    EXPECT_TRUE(equalsIgnoringAsciiCase({a.get(), 3}, {b.get(), 3}));
    b[2] = 'X';
    EXPECT_FALSE(equalsIgnoringAsciiCase({a.get(), 3}, {b.get(), 3}));
}

TEST(AsciiCase, LowercaseFirstChangesOnlyALeadingAsciiCapital) {
    const std::pair<std::string, std::string> cases[] = {
        {"Address already in use", "address already in use"},
        {"already lowercase", "already lowercase"},
        {"", ""},
        {"\xc3\x89"
         "chec",
         "\xc3\x89"
         "chec"},  // no byte of a UTF-8 capital is touched
        {"2 Files", "2 Files"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(lowercaseFirst(text), expected) << text;
}

}  // namespace
}  // namespace varnelo::text
