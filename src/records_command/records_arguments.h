#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records_command/find_records.h"
#include "result/result.h"

namespace varnelo::records_command {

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
struct RelocateCommand {
    std::string from;
    std::string to;
    bool dryRun = false;
};
struct RescanCommand {
    std::vector<std::string> folders;
    bool dryRun = false;
};
struct DuplicatesCommand {
    bool json = false;  // JSON lines even on a terminal
};
struct HelpRequest {};

using RecordsCommand = std::variant<FindCommand, StatsCommand, ExportCommand, ImportCommand, PruneCommand,
                                    RelocateCommand, RescanCommand, DuplicatesCommand, HelpRequest>;

// Reads the words after "records": a command, then its options ("--name
// value" or "--name=value"; "--" ends them) and operands in any order. Fails
// with what is wrong in the words, for the usage text to follow.
Result<RecordsCommand> parseRecordsArguments(std::span<const std::string_view> args);

}  // namespace varnelo::records_command
