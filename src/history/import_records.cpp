#include "history/import_records.h"

#include "history/import_staging.h"

namespace varnelo::history {

namespace {

enum class Merge { Add, Update, Keep };

// The rule of the merge: a record the store lacks is added; a stored record
// takes the incoming one's file and time when that time is the later instant.
// A stored time that cannot be read is beaten by any.
Merge mergeOf(const std::optional<DownloadRecord>& record, Instant incoming) {
    if (!record) return Merge::Add;
    const auto storedInstant = records::parseCreatedAt(record->CreatedAt);
    return !storedInstant || *storedInstant < incoming ? Merge::Update : Merge::Keep;
}

void count(ImportCounts& counts, Merge merge) {
    if (merge == Merge::Add) ++counts.added;
    if (merge == Merge::Update) ++counts.updated;
    if (merge == Merge::Keep) ++counts.unchanged;
}

std::optional<Failure> stage(RecordSource& source, ImportStaging& staging, const ImportOptions& options,
                             ImportCounts& counts, std::uint64_t& staged, Progress& progress) {
    if (auto failure = staging.begin()) return failure;
    while (auto line = source.next()) {
        // In KiB: a file of a few megabytes is read too soon to show progress for.
        if (options.sourceBytes) progress.show("reading", source.bytesRead() >> 10, *options.sourceBytes >> 10);
        std::optional<Failure> failure;
        if (const auto* reason = std::get_if<std::string>(&line->content)) {
            ++counts.rejected;
            failure = staging.reject(line->number, *reason);
        } else {
            ++staged;
            failure = staging.stage(line->number, std::get<IncomingRecord>(line->content));
        }
        if (failure) return failure;
    }
    if (source.failed()) return Failure{"the file could not be read to its end"};
    return staging.commit();
}

// Weighs each URL's winner against the store as it is now, in short reads
// that hold no lock between them, and marks those that change it. In a dry
// run these decisions are the answer.
std::optional<Failure> plan(RecordsDatabase& database, ImportStaging& staging, std::uint64_t winners,
                            ImportCounts& counts, Progress& progress) {
    const auto hasTable = database.hasRecordsTable();
    if (const auto* failure = std::get_if<Failure>(&hasTable)) return *failure;
    // A database without the table, made for this import, has nothing to weigh against.
    const auto find = [&](std::string_view key) -> std::variant<std::optional<DownloadRecord>, Failure> {
        if (!std::get<bool>(hasTable)) return std::optional<DownloadRecord>();
        return database.find(key);
    };
    std::uint64_t done = 0;
    return staging.forEachWinnerPage([&](std::span<const StagedRecord> page) {
        progress.show("checking", done += page.size(), winners);
        return database.read([&]() -> std::optional<Failure> {
            for (const StagedRecord& staged : page) {
                const auto stored = find(staged.incoming.record.UrlMD5);
                if (const auto* failure = std::get_if<Failure>(&stored)) return *failure;
                const Merge merge = mergeOf(std::get<std::optional<DownloadRecord>>(stored), staged.incoming.instant);
                count(counts, merge);
                if (merge == Merge::Keep) continue;
                if (auto failure = staging.markCandidate(staged.line)) return failure;
            }
            return std::nullopt;
        });
    });
}

// Makes the marked changes in one transaction, each weighed again against
// the store as it is now: the service may have written the URL meanwhile.
std::optional<Failure> apply(RecordsDatabase& database, ImportStaging& staging, std::uint64_t candidates,
                             ImportCounts& counts, Progress& progress) {
    return database.write([&](RecordsWriter& writer) {
        std::uint64_t done = 0;
        return staging.forEachCandidatePage([&](std::span<const StagedRecord> page) -> std::optional<Failure> {
            progress.show("merging", done += page.size(), candidates);
            for (const StagedRecord& staged : page) {
                const auto stored = writer.find(staged.incoming.record.UrlMD5);
                if (const auto* failure = std::get_if<Failure>(&stored)) return *failure;
                const auto& record = std::get<std::optional<DownloadRecord>>(stored);
                const Merge merge = mergeOf(record, staged.incoming.instant);
                count(counts, merge);
                std::optional<Failure> failure;
                if (merge == Merge::Add) failure = writer.insert(staged.incoming.record);
                if (merge == Merge::Update) failure = writer.update(record->ID, staged.incoming.record);
                if (failure) return failure;
            }
            return std::nullopt;
        });
    });
}

}  // namespace

std::variant<ImportCounts, Failure> importRecords(
    RecordsDatabase& database, RecordSource& source, const ImportOptions& options, Progress& progress,
    const std::function<void(std::uint64_t line, std::string_view reason)>& rejected) {
    auto created = ImportStaging::create(database);
    if (auto* failure = std::get_if<Failure>(&created)) return *failure;
    auto& staging = std::get<ImportStaging>(created);

    ImportCounts counts;
    std::uint64_t staged = 0;
    auto failure = stage(source, staging, options, counts, staged, progress);
    progress.clear();
    if (failure) return *failure;

    const auto winners = staging.chooseWinners();
    if (const auto* refused = std::get_if<Failure>(&winners)) return *refused;
    // A line that lost to a later one for the same URL changes nothing.
    counts.unchanged = staged - std::get<std::uint64_t>(winners);

    ImportCounts planned = counts;
    failure = plan(database, staging, std::get<std::uint64_t>(winners), planned, progress);
    progress.clear();
    if (failure) return *failure;
    if (options.dryRun) {
        counts = planned;
    } else {
        // A winner found no newer than the stored record stays so: the service
        // only ever gives a record a later time (or removes it, which the
        // import, had it come first, would not have prevented).
        const std::uint64_t candidates = planned.added + planned.updated;
        counts.unchanged += std::get<std::uint64_t>(winners) - candidates;
        failure = apply(database, staging, candidates, counts, progress);
        progress.clear();
        if (failure) return *failure;
    }
    if (auto refused = staging.forEachRejected(rejected)) return *refused;
    return counts;
}

}  // namespace varnelo::history
