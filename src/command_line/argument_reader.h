#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varnelo::command_line {

// An option a program takes, besides --help and -h, which every program takes.
struct Option {
    std::string_view name;  // with its dashes: "--limit"
    bool takesValue = false;
};

// How a program's words are read.
enum class Style {
    // Each word as it stands; an option's value is the word after it. "--"
    // and "--name=value" are words like any other.
    Plain,
    // Also "--name=value", and "--", after which every word is an operand.
    Extended,
};

// One thing the words say.
struct Argument {
    enum class Kind {
        Help,           // --help or -h
        Option,         // an option the program takes, with its value if it takes one
        Operand,        // a word that is no option; "-" is one (standard input)
        UnknownOption,  // a word like an option that the program does not take
        ValueNotTaken,  // "--name=value" of an option that takes none
        ValueMissing,   // an option that takes a value, as the last word
    };

    Kind kind;
    std::string_view word;           // as given; of an option with its value apart, the option's word
    const Option* option = nullptr;  // for Option, ValueNotTaken and ValueMissing
    std::string_view value = {};     // of an Option that takes one

    // Whether it is about the option `name`, with or without what it needs.
    bool is(std::string_view name) const { return option != nullptr && option->name == name; }
};

// --help or -h, which every program takes.
bool asksForHelp(std::string_view word);

// Reads a program's words in their order, one argument at a time. A word it
// cannot take is an argument too, for the program to put in its own words
// and to go on reading or not.
class ArgumentReader {
public:
    ArgumentReader(std::span<const std::string_view> words, std::span<const Option> options, Style style)
        : words_(words), options_(options), style_(style) {}

    // The next argument; none once the words are read.
    std::optional<Argument> next();

private:
    std::string_view take();
    const Option* find(std::string_view name) const;

    std::span<const std::string_view> words_;  // those not read yet
    std::span<const Option> options_;
    Style style_;
    bool optionsEnded_ = false;
};

}  // namespace varnelo::command_line
