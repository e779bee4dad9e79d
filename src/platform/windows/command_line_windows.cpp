/*
 * Joins arguments into one command line and splits such a line back. Both directions rest on the
 * same counting of backslashes, which are special only right before a double quote, so a change to
 * the quoting needs its match in the splitting.
 */
#include "platform/windows/command_line_windows.h"

namespace varnelo::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void appendQuoted(std::string& out, std::string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    if (quoted) out += '"';
    // Length of the run of backslashes right before the current character. With a run of 1 before
    // a quote, two more are added, and the resulting three split back into one backslash and a
    // literal quote.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '"') {
            // The run already written is doubled, and one more escapes the quote.
            out.append(backslashes + 1, '\\');
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    if (quoted) {
        out.append(backslashes, '\\');
        out += '"';
    }
}

}  // namespace

std::string quoteWindowsCommandLine(std::span<const std::string> arguments) {
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        appendQuoted(commandLine, argument);
    }
    return commandLine;
}

std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t size = commandLine.size();
    for (;;) {
        while (i < size && isBlank(commandLine[i])) ++i;
        if (i == size) return arguments;

        std::string argument;
        bool inQuotes = false;
        while (i < size && (inQuotes || !isBlank(commandLine[i]))) {
            const char c = commandLine[i];
            if (c == '\\') {
                std::size_t run = 0;
                for (; i < size && commandLine[i] == '\\'; ++i) ++run;
                const bool beforeQuote = i < size && commandLine[i] == '"';
                // Three backslashes before a quote give one and a literal quote; four give two,
                // and the quote is left for the next round to open or close quoting.
                argument.append(beforeQuote ? run / 2 : run, '\\');
                if (beforeQuote && run % 2 == 1) {
                    argument += '"';
                    ++i;
                }
            } else if (c == '"') {
                if (inQuotes && i + 1 < size && commandLine[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                ++i;
            } else {
                argument += c;
                ++i;
            }
        }
        // Reached with an empty argument for "", and also when the line ends inside quotes.
        arguments.push_back(std::move(argument));
    }
}

}  // namespace varnelo::platform
