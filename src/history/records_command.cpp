/*
 * Carries one `varnelo-service records` command from its arguments to an exit status. The
 * arguments are parsed into a variant, and std::visit picks the `run` overload for the command it
 * holds. The overloads that work on records open the database themselves and stop at the first
 * Failure. Results go to standard output, progress and failures to standard error. The status is 2
 * for arguments that cannot be parsed, 1 for a failed command or a failed write to standard
 * output, and 0 otherwise.
 */
#include "history/records_command.h"

#include <fmt/format.h>

#include "history/export_records.h"
#include "history/find_records.h"
#include "history/import_records.h"
#include "history/prune_records.h"
#include "history/record_output.h"
#include "history/records_arguments.h"
#include "history/store_stats.h"
#include "history/text_output.h"
#include "platform/console.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "records/store.h"

namespace varnelo::history {

namespace {

// Longer than any record the extension makes, short enough to hold.
constexpr std::size_t kMaxLineLength = 1 << 20;

// What the service waits for a lock before a write fails.
const std::chrono::milliseconds kBusyTimeout = records::StoreOptions{}.busyTimeout;

// Success has nothing to carry, but the variant needs a type to tell it from a Failure.
struct Done {};
using Result = std::variant<Done, Failure>;

// Where the command writes: its results, and its reports and progress.
struct Streams {
    TextOutput out{stdout};
    TextOutput err{stderr};
};

// `json` can only force JSON lines: a pipe or a file gets them either way, and a table needs both
// a terminal and no `json`.
RecordForm formFor(bool json, const TextOutput& out) {
    return json || !out.isTerminal() ? RecordForm::JsonLines : RecordForm::Table;
}

Result run(const HelpRequest&, const std::string&, Streams& streams, Progress&) {
    streams.out.write(kRecordsUsage);
    return Done{};
}

Result run(const FindCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    auto found = findRecords(std::get<RecordsDatabase>(opened), command.query, progress);
    if (auto* failure = std::get_if<Failure>(&found)) return *failure;
    const auto& records = std::get<std::vector<DownloadRecord>>(found);
    const RecordForm form = formFor(command.json, streams.out);
    // Said for the table only; among JSON lines this sentence would be a line that does not parse.
    if (records.empty() && form == RecordForm::Table) streams.out.write("No records match.\n");
    writeRecords(streams.out, records, form);
    return Done{};
}

Result run(const StatsCommand&, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    auto stats = collectStats(std::get<RecordsDatabase>(opened), progress);
    if (auto* failure = std::get_if<Failure>(&stats)) return *failure;
    streams.out.write(describeStats(std::get<StoreStats>(stats), path));
    return Done{};
}

Result run(const ExportCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    platform::FileStream file;
    if (command.file) {
        std::error_code error;
        // Opened after the database, so that a database that cannot be opened leaves the output
        // file untouched.
        file = platform::openFile(*command.file, platform::FileAccess::Write, error);
        if (!file) return Failure{fmt::format("cannot write {}: {}", *command.file, error.message())};
    }
    const std::string name = command.file.value_or("standard output");
    // With no file named this wraps a null stream, so it may be used only when `file` is set, as
    // the choice below makes sure.
    TextOutput fileOutput(file.get());
    auto exported = exportRecords(std::get<RecordsDatabase>(opened), file ? fileOutput : streams.out, name, progress);
    if (auto* failure = std::get_if<Failure>(&exported)) return *failure;
    // A failed close can be the first report of a failed write.
    if (file && std::fclose(file.release()) != 0) return Failure{fmt::format("cannot write {}", name)};
    return Done{};
}

Result run(const ImportCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    const bool fromInput = command.file == "-";
    platform::FileStream file;
    ImportOptions options{.dryRun = command.dryRun};
    // The source is opened before the database, so a mistyped file name does not leave a newly
    // created database behind.
    if (!fromInput) {
        std::error_code error;
        file = platform::openFile(command.file, platform::FileAccess::Read, error);
        if (!file) return Failure{fmt::format("cannot read {}: {}", command.file, error.message())};
        // Standard input has no size to ask for in advance, so `sourceBytes` keeps its default
        // there.
        options.sourceBytes = platform::fileSize(command.file);
    }
    // A dry run creates nothing; a database yet to be made is an empty one to it.
    auto opened = !command.dryRun        ? RecordsDatabase::openOrCreate(path, kBusyTimeout)
                  : platform::exists(path) ? RecordsDatabase::open(path, kBusyTimeout)
                                           : RecordsDatabase::openEmpty();
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    // The source gets a plain pointer; `file` still owns the stream and, declared earlier,
    // outlives it.
    RecordSource source(fromInput ? stdin : file.get(), kMaxLineLength);
    auto imported = importRecords(std::get<RecordsDatabase>(opened), source, options, progress,
                                  [&](std::uint64_t line, std::string_view reason) {
                                      // Rejected lines belong to the result, so they go to
                                      // standard output, ahead of the counts printed once the
                                      // import has returned.
                                      streams.out.print("line {}: {}\n", line, reason);
                                  });
    if (auto* failure = std::get_if<Failure>(&imported)) {
        // A dry run writes nothing whether it fails or not, so only a real import needs to say
        // that the store is unchanged.
        return Failure{failure->message + (command.dryRun ? "" : "; nothing was imported")};
    }
    const auto& counts = std::get<ImportCounts>(imported);
    streams.out.print("{}added {}, updated {}, unchanged {}, rejected {}\n",
                      command.dryRun ? "dry run, nothing written: " : "", counts.added, counts.updated,
                      counts.unchanged, counts.rejected);
    return Done{};
}

Result run(const PruneCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    auto pruned = pruneMissing(std::get<RecordsDatabase>(opened), command.dryRun, progress);
    // The removals share one transaction, which is rolled back on failure, so this holds even when
    // some records had already been deleted in it.
    if (auto* failure = std::get_if<Failure>(&pruned)) return Failure{failure->message + "; nothing was removed"};
    const auto& records = std::get<std::vector<DownloadRecord>>(pruned);
    // PruneCommand has no `json` of its own, so the output alone decides the form. In a dry run
    // these are the records that would go.
    writeRecords(streams.out, records, formFor(false, streams.out));
    // The count goes apart from the list, which stays pure JSON lines in a pipe.
    streams.err.print("{} {} record{} whose file{} gone.\n", command.dryRun ? "Would remove" : "Removed",
                      records.size(), records.size() == 1 ? "" : "s", records.size() == 1 ? " is" : "s are");
    return Done{};
}

}  // namespace

int runRecordsCommand(std::span<const std::string_view> args, const std::string& databasePath) {
    // Comes before any output, the usage error included, so that no text goes out in another mode.
    platform::useBinaryStandardStreams();
    Streams streams;
    const auto parsed = parseRecordsArguments(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        streams.err.print("varnelo-service records: {}\n\n{}", error->message, kRecordsUsage);
        return 2;
    }
    // Progress gets a stream only when standard error is a terminal, which keeps progress lines
    // out of a redirected log.
    Progress progress(streams.err.isTerminal() ? &streams.err : nullptr);
    const Result result = std::visit([&](const auto& chosen) { return run(chosen, databasePath, streams, progress); },
                                     std::get<RecordsCommand>(parsed));
    // Needed for a command that failed midway too, so that its message does not land on a leftover
    // progress line.
    progress.clear();
    // Must come before error() is read: the stream buffers its writes, so a full disk may show up
    // only in this flush.
    streams.out.flush();
    if (const auto* failure = std::get_if<Failure>(&result)) {
        streams.err.print("varnelo-service records {}: {}\n", args.front(), failure->message);
        return 1;
    }
    // No `run` overload tests `streams.out` for an error itself; without this check, output cut
    // short would still end with status 0.
    if (streams.out.error()) {
        streams.err.print("varnelo-service records {}: cannot write to standard output: {}\n", args.front(),
                          streams.out.error().message());
        return 1;
    }
    return 0;
}

}  // namespace varnelo::history
