#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "history/find_records.h"

namespace varnelo::history {

// The usage text of `varnelo-service records`, also part of the program's --help.
extern const std::string_view kRecordsUsage;

struct FindCommand {
    FindQuery query;
    bool json = false;  // JSON lines even on a terminal
};
struct StatsCommand {};
struct ExportCommand {
    std::optional<std::string> file;  // standard output when none
};
struct ImportCommand {
    std::string file;  // "-": standard input
    bool dryRun = false;
};
struct PruneCommand {
    bool dryRun = false;
};
struct HelpRequest {};

using RecordsCommand =
    std::variant<FindCommand, StatsCommand, ExportCommand, ImportCommand, PruneCommand, HelpRequest>;

struct UsageError {
    std::string message;
};

// Reads the words after "records": a command, then its options ("--name
// value" or "--name=value"; "--" ends them) and operands in any order.
std::variant<RecordsCommand, UsageError> parseRecordsArguments(std::span<const std::string_view> args);

}  // namespace varnelo::history
