/*
 * Checks the text escapers and the percent coding against tables of input and exact expected
 * output. Each output format has its own rules for quotes, control characters and broken UTF-8, so
 * the same byte can be expected in different forms from one test to the next.
 */
#include "text/escape.h"
#include "text/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace varnelo::text {
namespace {

// One input with its expected JSON text, outer quotes included. The name becomes part of the gtest
// name, so it must be unique and hold only letters, digits and underscores.
struct QuoteCase {
    const char* name;
    std::string input;
    std::string expected;
};

class QuotedText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedText, EscapesAsRepliesRequire) {
    std::string out;
    appendJsonString(out, GetParam().input);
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

TEST(QuoteForLog, EscapesWhatIsNotPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"/check?url=x", R"("/check?url=x")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\t\x01\x7f", R"("\n\t\x01\x7f")"},
        {"/bücher/日本", "\"/bücher/日本\""},
        {"a\xff", R"("a\xff")"},
        {"\xc2\xa0\xc2\xad\u2028\ufeff", R"("\u00a0\u00ad\u2028\ufeff")"},
        {"\U000F0000", R"("\U000f0000")"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(quoteForLog(input), expected);
}

TEST(LineEscape, KeepsEveryMessageOnOneLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain", "New record: https://img.example/a b.jpg -> /pics/猫 ✓.jpg",
         "New record: https://img.example/a b.jpg -> /pics/猫 ✓.jpg"},
        {"forged line", "u\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake line",
         "u\\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake line"},
        {"carriage return and tab", "a\r\tb", "a\\r\\tb"},
        {"terminal escape", "\x1b[31mred", "\\x1b[31mred"},
        {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"next line and other C1",
         "a\xc2\x85"
         "b\xc2\x9b",
         "a\\u0085b\\u009b"},
        {"backslashes stay", "C:\\pics\\n.jpg", "C:\\pics\\n.jpg"},
        {"non-breaking space is no control",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"broken UTF-8 is left alone", "a\xc2", "a\xc2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControls(c.text), c.escaped) << c.name;
    }
}

// Both kinds of quote are escaped as well, so the text can stand inside an attribute quoted either
// way.
TEST(EscapeHtml, MakesTextInertInContentAndAttributes) {
    EXPECT_EQ(escapeHtml(R"(/a?b=<i>&c="d"'e')"), "/a?b=&lt;i&gt;&amp;c=&#34;d&#34;&#39;e&#39;");
    EXPECT_EQ(escapeHtml("/bücher"), "/bücher");
}

// What a Location header may carry: a path that cannot name another host or
// close the HTML reply it is also written into.
TEST(PercentEncodePath, KeepsPathCharactersAndEncodesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"/check/", "/check/"},
        {"/a b/c?d#e", "/a%20b/c%3Fd%23e"},
        {"/-_.~$&+,/:;=@", "/-_.~$&+,/:;=@"},
        {R"(/\<">'%)", "/%5C%3C%22%3E%27%25"},
        {"/bücher", "/b%C3%BCcher"},
    };
    for (const auto& [path, encoded] : cases) EXPECT_EQ(percentEncodePath(path), encoded) << path;
}

// An encoded plus, %2B, gives a plus in both modes; only a literal one depends on the argument. A
// percent sign without two hex digits after it makes the whole result nullopt. Lowercase hex is
// accepted, and %00 decodes to a real NUL, hence the explicit length of 4.
TEST(PercentDecode, TreatsPlusAsTheCallerSays) {
    EXPECT_EQ(percentDecode("a+b%2Bc%20d", Plus::Blank), "a b+c d");
    EXPECT_EQ(percentDecode("a+b%2Bc%20d", Plus::Kept), "a+b+c d");
    EXPECT_EQ(percentDecode("100%", Plus::Kept), std::nullopt);
    EXPECT_EQ(percentDecode("%e6%97%a5%00", Plus::Kept), std::string("\xe6\x97\xa5\0", 4));
}

}  // namespace
}  // namespace varnelo::text
