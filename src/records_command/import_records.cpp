#include "records_command/import_records.h"

#include "records_command/import_staging.h"

namespace varnelo::records_command {

namespace {

enum class Merge { Add, Update, Keep };

// The rule of the merge: a record the store lacks is added; a stored record
// takes the incoming one's file and time when that time is the later instant.
// A stored time that cannot be read is beaten by any.
Merge mergeOf(const std::optional<DownloadRecord>& record, Instant incoming) {
    if (!record) return Merge::Add;
    const auto storedInstant = store::parseCreatedAt(record->CreatedAt);
    return !storedInstant || *storedInstant < incoming ? Merge::Update : Merge::Keep;
}

void count(ImportCounts& counts, Merge merge) {
    if (merge == Merge::Add) ++counts.added;
    if (merge == Merge::Update) ++counts.updated;
    if (merge == Merge::Keep) ++counts.unchanged;
}

Result<void> stage(RecordSource& source, ImportStaging& staging, const ImportOptions& options, ImportCounts& counts,
                   std::uint64_t& staged, Progress& progress) {
    while (auto line = source.next()) {
        // In KiB: a file of a few megabytes is read too soon to show progress for.
        if (options.sourceBytes) progress.show("reading", source.bytesRead() >> 10, *options.sourceBytes >> 10);
        Result<void> kept;
        if (!line->content) {
            ++counts.rejected;
            kept = staging.reject(line->number, line->content.error().message);
        } else {
            ++staged;
            kept = staging.stage(line->number, *line->content);
        }
        if (!kept) return kept;
    }
    if (source.failed()) return Failure{"the file could not be read to its end"};
    return {};
}

// Weighs each URL's winner against the store as it is now, in short reads
// that hold no lock between them, and marks those that change it. In a dry
// run these decisions are the answer.
Result<void> plan(RecordsDatabase& database, ImportStaging& staging, std::uint64_t winners, ImportCounts& counts,
                  Progress& progress) {
    const auto hasTable = database.hasRecordsTable();
    if (!hasTable) return hasTable.error();
    // A database without the table, made for this import, has nothing to weigh against.
    const auto find = [&](std::string_view key) -> Result<std::optional<DownloadRecord>> {
        if (!*hasTable) return std::optional<DownloadRecord>();
        return database.find(key);
    };
    std::uint64_t done = 0;
    return staging.forEachWinnerPage([&](std::span<const StagedRecord> page) {
        progress.show("checking", done += page.size(), winners);
        return database.read([&]() -> Result<void> {
            for (const StagedRecord& staged : page) {
                const auto stored = find(staged.incoming.record.UrlMD5);
                if (!stored) return stored.error();
                const Merge merge = mergeOf(*stored, staged.incoming.instant);
                count(counts, merge);
                if (merge == Merge::Keep) continue;
                if (auto marked = staging.markCandidate(staged.line); !marked) return marked;
            }
            return {};
        });
    });
}

// Makes the marked changes in one transaction, each weighed again against
// the store as it is now: the service may have written the URL meanwhile.
Result<void> apply(RecordsDatabase& database, ImportStaging& staging, std::uint64_t candidates, ImportCounts& counts,
                   Progress& progress) {
    return database.write([&](RecordsWriter& writer) {
        std::uint64_t done = 0;
        return staging.forEachCandidatePage([&](std::span<const StagedRecord> page) -> Result<void> {
            progress.show("merging", done += page.size(), candidates);
            for (const StagedRecord& staged : page) {
                const auto stored = writer.find(staged.incoming.record.UrlMD5);
                if (!stored) return stored.error();
                const auto& record = *stored;
                const Merge merge = mergeOf(record, staged.incoming.instant);
                count(counts, merge);
                Result<void> changed;
                if (merge == Merge::Add) changed = writer.insert(staged.incoming.record);
                if (merge == Merge::Update) changed = writer.update(record->ID, staged.incoming.record);
                if (!changed) return changed;
            }
            return {};
        });
    });
}

}  // namespace

Result<ImportCounts> importRecords(RecordsDatabase& database, RecordSource& source, const ImportOptions& options,
                                   Progress& progress,
                                   const std::function<void(std::uint64_t line, std::string_view reason)>& rejected) {
    auto created = ImportStaging::create(database);
    if (!created) return created.error();
    auto& staging = *created;

    ImportCounts counts;
    std::uint64_t staged = 0;
    // Staging is done in a transaction of its own, for speed.
    auto done = database.inTransaction([&] { return stage(source, staging, options, counts, staged, progress); });
    progress.clear();
    if (!done) return done.error();

    const auto winners = staging.chooseWinners();
    if (!winners) return winners.error();
    // A line that lost to a later one for the same URL changes nothing.
    counts.unchanged = staged - *winners;

    ImportCounts planned = counts;
    done = plan(database, staging, *winners, planned, progress);
    progress.clear();
    if (!done) return done.error();
    if (options.dryRun) {
        counts = planned;
    } else {
        // A winner found no newer than the stored record stays so: the service
        // only ever gives a record a later time (or removes it, which the
        // import, had it come first, would not have prevented).
        const std::uint64_t candidates = planned.added + planned.updated;
        counts.unchanged += *winners - candidates;
        done = apply(database, staging, candidates, counts, progress);
        progress.clear();
        if (!done) return done.error();
    }
    if (auto told = staging.forEachRejected(rejected); !told) return told.error();
    return counts;
}

}  // namespace varnelo::records_command
