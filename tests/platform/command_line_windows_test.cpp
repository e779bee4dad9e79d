/*
 * Checks the two directions between an argument list and a Windows command line: quoting joins the
 * arguments into one string, and splitting takes it apart by the rules of the C runtime. Fixed
 * tables pin the exact text in each direction, and an exhaustive run over short arguments shows
 * that splitting gives back what was quoted.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/command_line_windows.h"

namespace varnelo::platform {
namespace {

struct QuoteCase {
    std::vector<std::string> arguments;
    std::string_view commandLine;
};

TEST(WindowsCommandLineTest, QuotesArguments) {
    const std::vector<QuoteCase> cases = {
        {{"explorer", "/select,", "C:\\Pics\\cat.jpg"}, R"(explorer /select, C:\Pics\cat.jpg)"},
        {{"explorer", "/select,", "C:\\My Pics\\cat.jpg"}, R"(explorer /select, "C:\My Pics\cat.jpg")"},
        {{"explorer", "/select,", "C:\\My Pics\\"}, R"(explorer /select, "C:\My Pics\\")"},
        {{"tab\there"}, "\"tab\there\""},
        {{"a", "", "b"}, R"(a "" b)"},
        {{"say\"hi\""}, R"(say\"hi\")"},
        {{"a\\\"b"}, R"(a\\\"b)"},
        {{"a\\\\\"b c"}, R"("a\\\\\"b c")"},
        {{"back\\slash\\"}, R"(back\slash\)"},
        // Characters a command interpreter would read are plain text here.
        {{"C:\\A & B; $(x) 100% (1)^.jpg"}, R"("C:\A & B; $(x) 100% (1)^.jpg")"},
    };
    for (const auto& [arguments, commandLine] : cases) {
        EXPECT_EQ(quoteWindowsCommandLine(arguments), commandLine);
        EXPECT_EQ(splitWindowsCommandLine(commandLine), arguments) << commandLine;
    }
}

TEST(WindowsCommandLineTest, SplitsLikeTheRuntime) {
    // Before a quote, each pair of backslashes gives one. In a\\"b c" the quote then opens a
    // quoted part, while the odd third backslash in a\\\"b makes the quote plain text.
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
        {"", {}},
        {" \t ", {}},
        {"  a \t b  ", {"a", "b"}},
        {R"("a b"c d)", {"a bc", "d"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(a\\b)", {"a\\\\b"}},
        {R"(a\\"b c")", {"a\\b c"}},
        {R"(a\\\"b)", {"a\\\"b"}},
        {R"("a""b")", {"a\"b"}},
        {R"("unclosed  quote)", {"unclosed  quote"}},
        {R"(trailing\)", {"trailing\\"}},
    };
    for (const auto& [commandLine, arguments] : cases) {
        EXPECT_EQ(splitWindowsCommandLine(commandLine), arguments) << commandLine;
    }
}

// Every argument over the characters the quoting cares about, alone and next
// to a neighbour, comes back unchanged from the splitting.
TEST(WindowsCommandLineTest, SplittingUndoesQuoting) {
    constexpr std::string_view kAlphabet = "a \t\"\\";
    std::string argument;
    // A lambda cannot name itself, so it is handed in as self. Five characters at lengths 0 to 6
    // make 19531 arguments, each tried in three lists.
    const auto visit = [&](auto&& self, std::size_t depth) -> void {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{argument}, std::vector<std::string>{argument, argument},
              std::vector<std::string>{"x", argument, ""}}) {
            const std::string commandLine = quoteWindowsCommandLine(arguments);
            ASSERT_EQ(splitWindowsCommandLine(commandLine), arguments) << commandLine;
        }
        if (depth == 6) return;
        for (const char c : kAlphabet) {
            argument.push_back(c);
            self(self, depth + 1);
            argument.pop_back();
        }
    };
    visit(visit, 0);
}

}  // namespace
}  // namespace varnelo::platform
