/*
 * Runs escapeControls over a table of texts and compares each with the form that fits on one log
 * line. Control characters turn into visible backslash escapes, while printable text, existing
 * backslashes and incomplete UTF-8 pass through unchanged.
 */
#include "log/line_escape.h"

#include <gtest/gtest.h>

namespace varnelo::log {
namespace {

TEST(LineEscape, KeepsEveryMessageOnOneLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: \x85b would
    // be read as one number. The explicit length 4 keeps the NUL inside its string.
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

}  // namespace
}  // namespace varnelo::log
