/*
 * Turns the words after "records" into one command value, or into a Failure whose text says what
 * is wrong with them. The first word picks a row of a table, and split sorts the remaining words
 * into options and operands by that row. The chosen command's own checks then cover what the table
 * cannot express, such as a missing operand or a malformed date. Nothing here opens the database
 * or a file, so a usage mistake is found before any work starts.
 */
#include "records_command/records_arguments.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <vector>

#include "command_line/argument_reader.h"
#include "record_match/url_host.h"
#include "records_command/folder_prefix.h"
#include "store/created_at.h"

namespace varnelo::records_command {

// The header's extern declaration gives this constant external linkage; without that include a
// const at namespace scope would be private to this file. The limits in the text are plain words:
// 1 MiB repeats kMaxLineLength in records_command.cpp, so the two have to be changed together.
const std::string_view kRecordsUsage =
    "Usage: varnelo-service records <command> [options]\n"
    "\n"
    "Works on the records database that db_path in the settings names, while the\n"
    "service runs or not. A change waits up to 5 s for the service's own, then\n"
    "fails and changes nothing.\n"
    "\n"
    "  find [TEXT] [--site HOST] [--since DATE] [--until DATE] [--missing]\n"
    "       [--limit N] [--json]\n"
    "      Records whose URL, file name or path holds TEXT (taken literally,\n"
    "      letters of either case), newest first. --site: the URL's host is HOST\n"
    "      or a subdomain of it. --since, --until: stored on or after, on or\n"
    "      before DATE (YYYY-MM-DD, the local date stored with the record).\n"
    "      --missing: only records whose file no longer exists. --limit: the\n"
    "      newest N only. A table on a terminal; otherwise, and with --json, one\n"
    "      JSON object per line, as export writes them.\n"
    "  stats\n"
    "      Number of records, first and last download, the 20 sites with most\n"
    "      records, how many files are missing, the database's size.\n"
    "  export [FILE]\n"
    "      Every record as a line of JSON with url, filename, filepath and\n"
    "      created_at, to FILE or standard output.\n"
    "  import FILE [--dry-run]\n"
    "      Merges the lines of FILE (as export writes them, or CSV with a header\n"
    "      row naming the same columns; - for standard input) by URL: the record\n"
    "      with the later created_at wins. All changes are made in one\n"
    "      transaction, after the whole file is read. Reports the lines refused,\n"
    "      with their numbers and reasons (lines over 1 MiB are refused), and how\n"
    "      many records were added, updated and left unchanged. --dry-run:\n"
    "      report only, change nothing.\n"
    "  prune --missing [--dry-run]\n"
    "      Removes the records whose files no longer exist, listing each as find\n"
    "      does. --dry-run: list them only.\n"
    "  relocate FROM TO [--dry-run]\n"
    "      For the records whose files were in the folder FROM (whole folder\n"
    "      names; on Windows letters of either case and either separator) and\n"
    "      are now at the same place under TO: stores the new path. Records that\n"
    "      /check dropped because their file was gone come back. A file whose\n"
    "      fingerprint is known must have that content. Reports how many moved\n"
    "      and how many are still missing. --dry-run: report only.\n"
    "  rescan FOLDER... [--dry-run]\n"
    "      Looks through the folders (and the folders in them) for the files of\n"
    "      the records whose file is missing and of those /check dropped, by\n"
    "      their fingerprint (size, then content), so renamed and moved files are\n"
    "      found; each found record takes the file's name and path. A content\n"
    "      found in several files links to the one in the record's old folder,\n"
    "      else to none, and is reported. Only files of a size some record wants\n"
    "      are read. --dry-run: report only.\n"
    "  duplicates [--json]\n"
    "      Groups of records whose files have the same content, the group taking\n"
    "      the most space first; hard links to one file count its space once.\n"
    "      Files over 1 GiB are known by their size alone and are not grouped.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.\n";

namespace {

using command_line::Argument;

struct KnownCommand {
    std::string_view name;
    std::vector<command_line::Option> options;
    // Only the upper bound. Too few operands are found later, by the branch of each command that
    // needs some, so its message can name what is missing.
    std::size_t maxOperands;
};

// The flag beside an option tells whether it takes a value. A new row also needs its own branch in
// parseRecordsArguments, before the closing prune case, which takes whatever the earlier branches
// did not. SIZE_MAX leaves rescan's number of folders without a practical limit.
const KnownCommand kCommands[] = {
    {"find",
     {{"--site", true},
      {"--since", true},
      {"--until", true},
      {"--missing", false},
      {"--limit", true},
      {"--json", false}},
     1},
    {"stats", {}, 0},
    {"export", {}, 1},
    {"import", {{"--dry-run", false}}, 1},
    {"prune", {{"--missing", false}, {"--dry-run", false}}, 0},
    {"relocate", {{"--dry-run", false}}, 2},
    {"rescan", {{"--dry-run", false}}, SIZE_MAX},
    {"duplicates", {{"--json", false}}, 0},
};

// Holds views rather than text, so it must not outlive the words it was made from; the commands
// built from it copy what they keep.
struct Parsed {
    std::map<std::string_view, std::string_view> options;  // a repeated option keeps its last value
    std::vector<std::string_view> operands;
    bool help = false;

    bool has(std::string_view name) const { return options.contains(name); }
    // Nothing means that the option was not given, which differs from an option given with an
    // empty value: that one comes back as an empty string and is left to the caller's check.
    std::optional<std::string> value(std::string_view name) const {
        const auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return std::string(found->second);
    }
};

// Stops at the first word that does not fit the command. Help is only noted, not acted on at once,
// so an unknown option found after it still makes the whole call fail.
Result<Parsed> split(const KnownCommand& command, std::span<const std::string_view> args) {
    Parsed parsed;
    command_line::ArgumentReader reader(args, command.options, command_line::Style::Extended);
    while (const auto argument = reader.next()) {
        switch (argument->kind) {
        case Argument::Kind::Help: parsed.help = true; break;
        case Argument::Kind::Option: parsed.options[argument->option->name] = argument->value; break;
        case Argument::Kind::Operand: parsed.operands.push_back(argument->word); break;
        case Argument::Kind::UnknownOption:
            return Failure{"unknown option '" + std::string(argument->word) + "' for " + std::string(command.name)};
        case Argument::Kind::ValueNotTaken: return Failure{std::string(argument->option->name) + " takes no value"};
        case Argument::Kind::ValueMissing: return Failure{std::string(argument->option->name) + " needs a value"};
        }
    }
    // The index names the first operand too many: "relocate a b c" has three operands against a
    // maximum of 2, so operands[2], "c", is the one quoted.
    if (parsed.operands.size() > command.maxOperands) {
        return Failure{"unexpected '" + std::string(parsed.operands[command.maxOperands]) + "' after " +
                       std::string(command.name)};
    }
    return parsed;
}

// A real calendar date written YYYY-MM-DD, which then compares as text with
// the start of a stored time: the stored layout's own parser takes it with a
// time of day exactly when it is one (in the years a stored time can have).
bool isDate(std::string_view text) {
    // With ten characters required first, the parser gets a text of one fixed length: "2024-05-01"
    // becomes "2024-05-01 00:00:00+00:00".
    return text.size() == 10 && store::parseCreatedAt(std::string(text) + " 00:00:00+00:00").has_value();
}

// Fills the query in place through a reference into the command that is returned. Options that
// were not given leave their fields at the defaults.
Result<RecordsCommand> findCommand(const Parsed& parsed) {
    FindCommand command;
    FindQuery& query = command.query;
    if (!parsed.operands.empty()) query.text = std::string(parsed.operands.front());
    if (auto site = parsed.value("--site")) {
        // The query keeps the host that siteHost makes of the word, not the word itself; the
        // message quotes the word as typed.
        query.site = record_match::siteHost(*site);
        if (!query.site) return Failure{"--site needs a host name such as example.com, not '" + *site + "'"};
    }
    // Each pair ties an option's name to the address of its field, so both dates go through the
    // same check and the message names the right option. The field is set before it is checked; a
    // bad date does no harm there, as the command is dropped with the Failure.
    for (const auto& [name, date] : {std::pair{"--since", &query.since}, std::pair{"--until", &query.until}}) {
        *date = parsed.value(name);
        if (*date && !isDate(**date))
            return Failure{std::string(name) + " needs a date YYYY-MM-DD, not '" + **date + "'"};
    }
    // Comparing as text gives calendar order only because both dates have passed isDate: year
    // first, fixed width. Equal dates are accepted and select a single day, while 2024-03-01 with
    // 2024-02-28 is refused.
    if (query.since && query.until && *query.since > *query.until) {
        return Failure{"--since " + *query.since + " is after --until " + *query.until};
    }
    if (auto limit = parsed.value("--limit")) {
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
        // from_chars stops at the first character it cannot use, so the end has to be compared
        // too: "10x" parses as 10 but ends early. An empty word, a sign, a leading blank and a
        // number too large for size_t are refused as well, and 0 by its value.
        if (error != std::errc() || end != limit->data() + limit->size() || value == 0) {
            return Failure{"--limit needs a whole number above 0, not '" + *limit + "'"};
        }
        query.limit = value;
    }
    query.missing = parsed.has("--missing");
    command.json = parsed.has("--json");
    return command;
}

// Only one direction of nesting is refused: moving from /a to /a/b fails, while moving from /a/b
// up to /a is allowed.
Result<RecordsCommand> relocateCommand(const Parsed& parsed) {
    // split has already refused a third operand, so exactly two are left after this check.
    if (parsed.operands.size() < 2) return Failure{"relocate needs the folder FROM and the folder TO"};
    RelocateCommand command{std::string(parsed.operands[0]), std::string(parsed.operands[1]), parsed.has("--dry-run")};
    // A quoted empty argument still counts as an operand, so the count above does not catch it.
    if (command.from.empty() || command.to.empty()) return Failure{"relocate needs folders, not empty words"};
    // Inside FROM, a relocated path would be under FROM again.
    if (isWithinFolder(command.to, command.from, platform::hostPathStyle())) {
        return Failure{"TO '" + command.to + "' is FROM '" + command.from + "' or a folder inside it"};
    }
    return command;
}

}  // namespace

Result<RecordsCommand> parseRecordsArguments(std::span<const std::string_view> args) {
    if (args.empty()) return Failure{"a command is needed"};
    // Tested before the table is searched, since a request for help is not a command name and
    // would be reported as an unknown command.
    if (command_line::asksForHelp(args.front())) return HelpRequest{};
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const KnownCommand& known) { return known.name == args.front(); });
    if (command == std::end(kCommands)) return Failure{"unknown command '" + std::string(args.front()) + "'"};
    // The qualified name is needed because the variable being declared hides the function of the
    // same name. subspan(1) is valid because an empty args has already returned.
    const auto split = records_command::split(*command, args.subspan(1));
    if (!split) return split.error();
    const Parsed& parsed = *split;
    // Comes before the checks of the single commands, so "relocate --help" gives the usage text
    // and not a complaint about missing folders.
    if (parsed.help) return HelpRequest{};

    if (command->name == "find") return findCommand(parsed);
    if (command->name == "stats") return StatsCommand{};
    if (command->name == "export") {
        ExportCommand exported;
        // Without an operand the file stays unset, which the export takes as standard output.
        if (!parsed.operands.empty()) exported.file = std::string(parsed.operands.front());
        return exported;
    }
    if (command->name == "import") {
        if (parsed.operands.empty()) return Failure{"import needs a FILE to read"};
        return ImportCommand{std::string(parsed.operands.front()), parsed.has("--dry-run")};
    }
    if (command->name == "relocate") return relocateCommand(parsed);
    if (command->name == "rescan") {
        if (parsed.operands.empty()) return Failure{"rescan needs at least one FOLDER to look through"};
        RescanCommand rescan{{}, parsed.has("--dry-run")};
        // Copies the folders in the order they were typed.
        for (const auto operand : parsed.operands) rescan.folders.emplace_back(operand);
        return rescan;
    }
    if (command->name == "duplicates") return DuplicatesCommand{parsed.has("--json")};
    // The name can only be prune here, as each other row of the table has returned above. Its one
    // mode must still be asked for, so a bare "prune" removes nothing.
    if (!parsed.has("--missing")) return Failure{"prune needs --missing: records of missing files are what it removes"};
    return PruneCommand{parsed.has("--dry-run")};
}

}  // namespace varnelo::records_command
