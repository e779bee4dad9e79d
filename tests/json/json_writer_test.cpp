#include "json/json_writer.h"

#include <gtest/gtest.h>

namespace varnelo::json {
namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string expected;
};

class QuotedText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedText, EscapesAsRepliesRequire) {
    std::string out;
    appendQuoted(out, GetParam().input);
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedText,
    ::testing::Values(QuoteCase{"plain", "abc", R"("abc")"},
                      QuoteCase{"windows_path", R"(C:\Pics\cat.jpg)", R"("C:\\Pics\\cat.jpg")"},
                      QuoteCase{"quote", "a\"b", R"("a\"b")"},
                      QuoteCase{"html", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
                      QuoteCase{"controls", std::string("\n\r\t\b\f\x01\x1f", 7), R"("\n\r\t\b\f\u0001\u001f")"},
                      QuoteCase{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
                      QuoteCase{"line_separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
                      QuoteCase{"non_ascii_kept", "Bücher 日本 😀", "\"Bücher 日本 😀\""},
                      QuoteCase{"invalid_byte",
                                "a\xff"
                                "b",
                                R"("a\ufffdb")"},
                      QuoteCase{"truncated_sequence", "a\xe6\x97", R"("a\ufffd\ufffd")"},
                      QuoteCase{"overlong_slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
                      QuoteCase{"surrogate_bytes", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& info) { return info.param.name; });

TEST(EncodeCompactSorted, SortsKeysByteWiseWithoutBlanks) {
    EXPECT_EQ(encodeCompactSorted({{"status", std::string("present")},
                                   {"path", std::string("/p")},
                                   {"id", std::uint64_t{7}},
                                   {"exists", true}}),
              R"({"exists":true,"id":7,"path":"/p","status":"present"})");
    EXPECT_EQ(encodeCompactSorted({{"b", false}, {"B", true}, {"a_b", std::int64_t{-1}}}),
              R"({"B":true,"a_b":-1,"b":false})");
    EXPECT_EQ(encodeCompactSorted({}), "{}");
}

TEST(EncodeIndented, KeepsOrderTwoSpacesNoTrailingNewline) {
    EXPECT_EQ(
        encodeIndented({{"port", std::string("8899")}, {"is_running", false}, {"db_path", std::string("C:\\x<y>&z")}}),
        "{\n  \"port\": \"8899\",\n  \"is_running\": false,\n  \"db_path\": \"C:\\\\x\\u003cy\\u003e\\u0026z\"\n}");
}

}  // namespace
}  // namespace varnelo::json
