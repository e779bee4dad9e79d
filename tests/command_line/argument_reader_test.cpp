/*
 * Runs the same words through ArgumentReader in both styles and compares the results as lines of
 * text. The helper read() drains one reader and turns each argument into such a line, so a table
 * row can show plain and extended reading side by side.
 */
#include "command_line/argument_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelo::command_line {
namespace {

// The flag marks an option that takes a value: --limit does, --json does not.
constexpr Option kOptions[] = {{"--limit", true}, {"--json"}};

// Each argument as one line of text: its kind, its word or option, its value.
std::vector<std::string> read(std::vector<std::string_view> words, Style style) {
    // Indexed by the number of the argument's kind, so the order must follow that enumeration; a
    // new kind needs its text in the same place.
    static const char* const kinds[] = {"help", "option", "operand", "unknown", "value not taken", "value missing"};
    std::vector<std::string> read;
    ArgumentReader reader(words, kOptions, style);
    while (const auto argument = reader.next()) {
        std::string line = kinds[static_cast<int>(argument->kind)];
        // A recognised option is shown by its name, not by the word as typed. "--limit=5" thus
        // gives the name "--limit", and the value is added after it.
        line += " " + std::string(argument->option != nullptr ? argument->option->name : argument->word);
        if (!argument->value.empty()) line += "=" + std::string(argument->value);
        read.push_back(line);
    }
    return read;
}

TEST(ArgumentReader, ReadsEachWordAsItsStyleSays) {
    struct Case {
        std::vector<std::string_view> words;
        std::vector<std::string> plain;
        std::vector<std::string> extended;
    };
    // The styles part ways at "=" and at "--". Plain reading knows neither, so "--" is unknown and
    // --json after it is still an option. Extended reading swallows "--" and takes what follows as
    // operands.
    const Case cases[] = {
        {{}, {}, {}},
        {{"--json", "file", "-"},
         {"option --json", "operand file", "operand -"},
         {"option --json", "operand file", "operand -"}},
        {{"--help", "-h"}, {"help --help", "help -h"}, {"help --help", "help -h"}},
        // A value is the next word, whatever it looks like.
        {{"--limit", "--json"}, {"option --limit=--json"}, {"option --limit=--json"}},
        {{"--limit"}, {"value missing --limit"}, {"value missing --limit"}},
        {{"--limit=5"}, {"unknown --limit=5"}, {"option --limit=5"}},
        {{"--json=yes"}, {"unknown --json=yes"}, {"value not taken --json"}},
        {{"--help=x"}, {"unknown --help=x"}, {"unknown --help=x"}},
        {{"--size", "-x"}, {"unknown --size", "unknown -x"}, {"unknown --size", "unknown -x"}},
        {{"--", "--json", "-h"}, {"unknown --", "option --json", "help -h"}, {"operand --json", "operand -h"}},
    };
    for (const auto& [words, plain, extended] : cases) {
        // The first row has no words, and front() must not be called on an empty list.
        const std::string said = words.empty() ? "(none)" : std::string(words.front()) + "...";
        EXPECT_EQ(read(words, Style::Plain), plain) << said;
        EXPECT_EQ(read(words, Style::Extended), extended) << said;
    }
}

}  // namespace
}  // namespace varnelo::command_line
