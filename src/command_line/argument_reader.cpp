/*
 * Sorts words into arguments by consuming a span from the front: next takes one word, and a second
 * when an option's value stands apart. The results point into the caller's words and option table,
 * so both must outlive them.
 */
#include "command_line/argument_reader.h"

#include <algorithm>

namespace varnelo::command_line {

bool asksForHelp(std::string_view word) { return word == "--help" || word == "-h"; }

std::string_view ArgumentReader::take() {
    // Needs a word left, as front() of an empty span is undefined; next checks before both of its
    // calls.
    const std::string_view word = words_.front();
    words_ = words_.subspan(1);
    return word;
}

const Option* ArgumentReader::find(std::string_view name) const {
    const auto found =
        std::find_if(options_.begin(), options_.end(), [&](const Option& option) { return option.name == name; });
    return found == options_.end() ? nullptr : &*found;
}

std::optional<Argument> ArgumentReader::next() {
    using Kind = Argument::Kind;
    while (!words_.empty()) {
        const std::string_view word = take();
        if (optionsEnded_ || !word.starts_with('-') || word == "-") return Argument{Kind::Operand, word};
        if (style_ == Style::Extended && word == "--") {
            optionsEnded_ = true;
            continue;
        }
        if (asksForHelp(word)) return Argument{Kind::Help, word};
        // Without '=' find gives npos and the name is the whole word. For "--limit=5" the name has
        // 7 of 9 characters, and the value starts at index 8.
        const std::string_view name = style_ == Style::Extended ? word.substr(0, word.find('=')) : word;
        const Option* option = find(name);
        if (option == nullptr) return Argument{Kind::UnknownOption, word};
        if (name.size() != word.size()) {
            if (!option->takesValue) return Argument{Kind::ValueNotTaken, word, option};
            return Argument{Kind::Option, word, option, word.substr(name.size() + 1)};
        }
        if (!option->takesValue) return Argument{Kind::Option, word, option};
        if (words_.empty()) return Argument{Kind::ValueMissing, word, option};
        // The next word is the value whatever it looks like: "--limit --help" gives the value
        // "--help".
        return Argument{Kind::Option, word, option, take()};
    }
    return std::nullopt;
}

}  // namespace varnelo::command_line
