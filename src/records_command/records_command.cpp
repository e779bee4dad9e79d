/*
 * Runs one records command from its words to its exit status. The parsed command is a variant, and
 * std::visit picks the run overload for it; apart from help, each opens the database, hands the
 * work to a function of its own and words the outcome. Results go to standard output, while
 * progress, errors and some closing counts go to standard error, so a pipe can carry the results
 * alone. The overloads share the streams and the progress display, and return a Failure instead of
 * printing it, which leaves the message and status to runRecordsCommand.
 */
#include "records_command/records_command.h"

#include <fmt/format.h>

#include "json/json_writer.h"
#include "platform/console.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "records_command/duplicate_files.h"
#include "records_command/export_records.h"
#include "records_command/find_records.h"
#include "records_command/import_records.h"
#include "records_command/prune_records.h"
#include "records_command/record_output.h"
#include "records_command/records_arguments.h"
#include "records_command/relocate_records.h"
#include "records_command/rescan_records.h"
#include "records_command/store_stats.h"
#include "records_command/text_output.h"
#include "store/store.h"

namespace varnelo::records_command {

namespace {

// Longer than any record the extension makes, short enough to hold.
constexpr std::size_t kMaxLineLength = 1 << 20;

// What the service waits for a lock before a write fails.
const std::chrono::milliseconds kBusyTimeout = store::StoreOptions{}.busyTimeout;

// Where the command writes: its results, and its reports and progress.
struct Streams {
    // Its write failures are looked at once, through outcome() after the final flush in
    // runRecordsCommand, so the run overloads do not check each write.
    TextOutput out{stdout};
    TextOutput err{stderr};
};

// The flag can only ask for JSON lines; nothing forces a table into a pipe or file.
RecordForm formFor(bool json, const TextOutput& out) {
    return json || !out.isTerminal() ? RecordForm::JsonLines : RecordForm::Table;
}

// std::visit calls each alternative with the same arguments, so this overload takes a path and a
// progress it does not use. Leaving the path alone lets help work where there is no database.
Result<void> run(const HelpRequest&, const std::string&, Streams& streams, Progress&) {
    streams.out.write(kRecordsUsage);
    return {};
}

Result<void> run(const FindCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    const auto found = findRecords(*opened, command.query, progress);
    if (!found) return found.error();
    const RecordForm form = formFor(command.json, streams.out);
    // Said only in table form: in JSON lines an empty result is empty output, so a program never
    // meets a line that is not JSON.
    if (found->empty() && form == RecordForm::Table) streams.out.write("No records match.\n");
    writeRecords(streams.out, *found, form);
    return {};
}

Result<void> run(const StatsCommand&, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    const auto stats = collectStats(*opened, progress);
    if (!stats) return stats.error();
    streams.out.write(describeStats(*stats, path));
    return {};
}

// The database is opened before FILE is, so a database that cannot be opened leaves an existing
// FILE untouched.
Result<void> run(const ExportCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    platform::FileStream file;
    if (command.file) {
        auto created = platform::openFile(*command.file, platform::FileAccess::Write);
        if (!created) return Failure{fmt::format("cannot write {}: {}", *command.file, created.error().message())};
        file = std::move(*created);
    }
    const std::string name = command.file.value_or("standard output");
    // Without FILE this wraps a null stream and is not used: the choice below then falls on
    // standard output.
    TextOutput fileOutput(file.get());
    const auto exported = exportRecords(*opened, file ? fileOutput : streams.out, name, progress);
    if (!exported) return exported.error();
    // A failed close can be the first report of a failed write.
    if (file && std::fclose(file.release()) != 0) return Failure{fmt::format("cannot write {}", name)};
    return {};
}

Result<void> run(const ImportCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    const bool fromInput = command.file == "-";
    platform::FileStream file;
    ImportOptions options{.dryRun = command.dryRun};
    if (!fromInput) {
        // FILE is opened before the database's folder is made, so a mistyped name fails without
        // leaving a new folder or database behind.
        auto read = platform::openFile(command.file, platform::FileAccess::Read);
        if (!read) return Failure{fmt::format("cannot read {}: {}", command.file, read.error().message())};
        file = std::move(*read);
        // Set for a named file only; for standard input the option keeps its default, as no size
        // is looked up.
        options.sourceBytes = platform::fileSize(command.file);
    }
    // An import is how records reach a machine where the service has not run
    // yet: the database, and the folder it goes in, are made as the service
    // makes them. A dry run creates nothing; a database yet to be made is an
    // empty one to it.
    if (!command.dryRun) {
        if (const auto made = platform::createParentDirectories(path); !made) {
            return Failure{
                fmt::format("cannot make the folder of the records database {}: {}", path, made.error().message())};
        }
    }
    auto opened = !command.dryRun          ? RecordsDatabase::openOrCreate(path, kBusyTimeout)
                  : platform::exists(path) ? RecordsDatabase::open(path, kBusyTimeout)
                                           : RecordsDatabase::openEmpty();
    if (!opened) return opened.error();
    // The stream is only lent: file keeps ownership and is declared earlier, so it is still open
    // while source reads from it.
    RecordSource source(fromInput ? stdin : file.get(), kMaxLineLength);
    // Each refused record is printed as importRecords reports it, so these lines stand before the
    // totals. They are part of the result and go to standard output.
    const auto imported = importRecords(
        *opened, source, options, progress,
        [&](std::uint64_t line, std::string_view reason) { streams.out.print("line {}: {}\n", line, reason); });
    // The added words rest on the import being one transaction: a failure has to leave the
    // database as it was. A dry run leaves them out, as it would import nothing anyway.
    if (!imported) return Failure{imported.error().message + (command.dryRun ? "" : "; nothing was imported")};
    streams.out.print("{}added {}, updated {}, unchanged {}, rejected {}\n",
                      command.dryRun ? "dry run, nothing written: " : "", imported->added, imported->updated,
                      imported->unchanged, imported->rejected);
    return {};
}

Result<void> run(const PruneCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    // Gives back the records themselves, so a dry run and a real one print the same kind of list
    // and only the closing sentence differs.
    const auto pruned = pruneMissing(*opened, command.dryRun, progress);
    // This wording requires pruneMissing to be all or nothing; if it ever removed records in
    // several steps, the message would have to change.
    if (!pruned) return Failure{pruned.error().message + "; nothing was removed"};
    // false because prune has no --json option: the stream alone decides the form.
    writeRecords(streams.out, *pruned, formFor(false, streams.out));
    // The count goes apart from the list, which stays pure JSON lines in a pipe.
    const std::size_t count = pruned->size();
    // For 1 this reads "Removed 1 record whose file is gone.", for 3 "Removed 3 records whose
    // files are gone." It is printed for 0 as well, when the list above writes nothing.
    streams.err.print("{} {} record{} whose file{} gone.\n", command.dryRun ? "Would remove" : "Removed", count,
                      count == 1 ? "" : "s", count == 1 ? " is" : "s are");
    return {};
}

Result<void> run(const RelocateCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    const auto relocated =
        relocateRecords(*opened, {.from = command.from, .to = command.to, .dryRun = command.dryRun}, progress);
    if (!relocated) return relocated.error();
    const RelinkOutcome& moved = relocated->written;
    // The number moved is a sum made here: 2 restored and 5 updated print as "moved 7 (restored 2
    // dropped, updated 5 in place)". Records kept newer or changed meanwhile are not in it and get
    // lines of their own below.
    streams.out.print("{}{} under {}: moved {} (restored {} dropped, updated {} in place), still missing {}\n",
                      command.dryRun ? "dry run, nothing written: " : "", relocated->underFrom, command.from,
                      moved.restored + moved.updated, moved.restored, moved.updated, relocated->stillMissing);
    // From here on a line appears only when its count is above zero, so a plain run prints just
    // the summary.
    if (relocated->bySizeAlone > 0) {
        streams.out.print("{} of the moved matched by their size alone: files over 1 GiB are not hashed\n",
                          relocated->bySizeAlone);
    }
    if (relocated->withoutFingerprint > 0) {
        streams.out.print("{} of the moved had no fingerprint yet: a file at the new place was enough\n",
                          relocated->withoutFingerprint);
    }
    // These are part of the still missing number above, not an addition to it.
    if (relocated->otherContent > 0) {
        streams.out.print("{} of the missing have a file of other content at the new place, left as it is\n",
                          relocated->otherContent);
    }
    if (moved.keptNewer > 0) {
        streams.out.print(
            "{} dropped record{} not restored: the URL was saved again since, and the newer record stays\n",
            moved.keptNewer, moved.keptNewer == 1 ? "" : "s");
    }
    if (moved.changedMeanwhile > 0) {
        streams.out.print("{} record{} changed by the service meanwhile, left as the service wrote them\n",
                          moved.changedMeanwhile, moved.changedMeanwhile == 1 ? "" : "s");
    }
    return {};
}

// Zero takes the "s" too, as in "0 files". Being defined here, it can be used only by the
// functions below.
std::string_view plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

Result<void> run(const RescanCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    const auto rescanned = rescanRecords(*opened, {.folders = command.folders, .dryRun = command.dryRun}, progress);
    if (!rescanned) return rescanned.error();
    const RescanOutcome& found = *rescanned;
    // The record still carries its old path, which is why it can be printed as the left side of
    // the arrow.
    for (const auto& linked : found.linked) {
        streams.out.print("{} {}: {} -> {}\n", linked.dropped ? "restored" : "re-linked", linked.record.Url,
                          linked.record.Filepath, linked.newPath);
    }
    // One line is put together from several prints, so the line feed comes only after the last
    // candidate path.
    for (const auto& ambiguous : found.ambiguous) {
        streams.out.print("ambiguous {}: {} files with its content, not one alone in its old folder; none taken:",
                          ambiguous.record.Url, ambiguous.paths.size());
        for (const auto& candidate : ambiguous.paths) streams.out.print(" {}", candidate);
        streams.out.write("\n");
    }
    const RelinkOutcome& written = found.written;
    // The total comes from what was written, not from the length of the linked list, and ambiguous
    // records are counted apart from it.
    streams.out.print(
        "{}re-linked {} (restored {} dropped, updated {} in place), still missing {}, ambiguous {}, without a "
        "fingerprint {}\n",
        command.dryRun ? "dry run, nothing written: " : "", written.restored + written.updated, written.restored,
        written.updated, found.stillMissing, found.ambiguous.size(), found.withoutFingerprint);
    if (found.bySizeAlone > 0) {
        streams.out.print("{} found by their size alone: files over 1 GiB are not hashed\n", found.bySizeAlone);
    }
    // One line covers both counts, so either may show as 0 when the other is not.
    if (written.keptNewer + written.changedMeanwhile > 0) {
        streams.out.print("left as the service wrote them since: {} saved again, {} changed\n", written.keptNewer,
                          written.changedMeanwhile);
    }
    // These figures describe the search rather than the records, so they stay out of standard
    // output. The count of skipped entries needs its plural twice, once for FIFOs and once for
    // devices.
    streams.err.print(
        "looked at {} file{}, hashed {} ({}); skipped {} FIFO{} or device{} unopened, {} unreadable file{}, {} "
        "unreadable folder{}, {} folder{} reached again through links\n",
        found.files, plural(found.files), found.hashed, bytesInWords(found.hashedBytes), found.skippedOther,
        plural(found.skippedOther), plural(found.skippedOther), found.unreadableFiles, plural(found.unreadableFiles),
        found.unreadableFolders, plural(found.unreadableFolders), found.loops, plural(found.loops));
    return {};
}

Result<void> run(const DuplicatesCommand& command, const std::string& path, Streams& streams, Progress& progress) {
    auto opened = RecordsDatabase::open(path, kBusyTimeout);
    if (!opened) return opened.error();
    const auto groups = findDuplicates(*opened, progress);
    if (!groups) return groups.error();
    std::uint64_t spare = 0;
    const bool json = formFor(command.json, streams.out) == RecordForm::JsonLines;
    for (const auto& group : *groups) {
        // What would be freed if one copy stayed: a group of 10 MB files that takes 30 MB in all
        // adds 20 MB. The sum is unsigned, so space() must not be less than size.
        spare += group.space() - group.size;
        if (json) {
            boost::json::array records;
            for (const auto& record : group.records) {
                records.push_back(
                    boost::json::object{{"id", record.ID}, {"url", record.Url}, {"filepath", record.Filepath}});
            }
            // One line stands for a whole group with its records nested inside. Import cannot read
            // it, since it needs a url and a created_at at the top of each line.
            streams.out.print("{}\n", json::encodeCompact(boost::json::object{{"size", group.size},
                                                                              {"xxh3_128", group.hash},
                                                                              {"files", group.files},
                                                                              {"space", group.space()},
                                                                              {"records", std::move(records)}}));
            continue;
        }
        streams.out.print("{} records, {} file{} of {}: {}", group.records.size(), group.files, plural(group.files),
                          bytesInWords(group.size), bytesInWords(group.space()));
        // Fewer files than records means that some records lead to the same file: 3 records on 2
        // files count the space of two.
        if (group.files < group.records.size()) {
            streams.out.print(" (hard links to one file count once)");
        }
        streams.out.write("\n");
        for (const auto& record : group.records) streams.out.print("  {}  {}\n", record.Filepath, record.Url);
    }
    if (!json && groups->empty()) streams.out.write("No two records have files of the same content.\n");
    // Printed in both forms and also for no groups, on standard error so that JSON output stays
    // pure.
    streams.err.print(
        "{} group{} of records with one content; a copy each would leave {} free. Files over 1 GiB "
        "and those not fingerprinted yet are not compared.\n",
        groups->size(), plural(groups->size()), bytesInWords(spare));
    return {};
}

}  // namespace

// Returns the exit status: 2 for words that do not parse, 1 for a command or an output that
// failed, 0 otherwise.
int runRecordsCommand(std::span<const std::string_view> args, const std::string& databasePath) {
    // Has to come before the first read or write: in text mode Windows would change line feeds on
    // their way through, both in the results and in an import from standard input.
    platform::useBinaryStandardStreams();
    Streams streams;
    const auto parsed = parseRecordsArguments(args);
    if (!parsed) {
        streams.err.print("varnelo-service records: {}\n\n{}", parsed.error().message, kRecordsUsage);
        return 2;
    }
    // Progress is shown only where standard error is a terminal; the null pointer turns it off, so
    // logs are not filled with it. It points into streams, which is declared first and so outlives
    // it.
    Progress progress(streams.err.isTerminal() ? &streams.err : nullptr);
    const Result<void> done =
        std::visit([&](const auto& chosen) { return run(chosen, databasePath, streams, progress); }, *parsed);
    // Done whatever the outcome, so that a message does not land on a half-drawn progress line.
    progress.clear();
    // Needed before outcome() is asked, since a failed write may show only when held text goes
    // out. It also puts the results ahead of an error message when both go to one terminal.
    streams.out.flush();
    if (!done) {
        // args.front() exists here: an empty args fails to parse and has already returned 2.
        streams.err.print("varnelo-service records {}: {}\n", args.front(), done.error().message);
        return 1;
    }
    // Catches output that was lost, for example on a full disk. The command itself has finished by
    // then, so a status of 1 from here does not mean that its changes to the database were undone.
    if (const auto written = streams.out.outcome(); !written) {
        streams.err.print("varnelo-service records {}: cannot write to standard output: {}\n", args.front(),
                          written.error().message());
        return 1;
    }
    return 0;
}

}  // namespace varnelo::records_command
