/*
 * Moves records from one folder to another by testing, for each record stored under the old
 * folder, whether its file is at the matching place under the new one. The records are first
 * collected, then their files are examined, and the matches are handed on as relinks to be written
 * or, in a dry run, counted. Records without a match are left as they are and only tallied.
 */
#include "records_command/relocate_records.h"

#include <fmt/format.h>

#include "platform/file_content.h"

namespace varnelo::records_command {

namespace {

using fingerprint::FileFingerprint;
using store::FingerprintState;

// Whether the file at `path` is the one the record knew; `found` gets its
// fingerprint when it was taken.
bool isTheFile(const KnownRecord& known, const std::string& path, std::optional<StoredFingerprint>& found) {
    const auto& kept = known.fingerprint;
    // Only these two states hold something to compare. With any other, or with no fingerprint, the
    // test falls through to whether a regular file is there.
    if (kept && (kept->state == FingerprintState::Hashed || kept->state == FingerprintState::SizeOnly)) {
        const auto fingerprinted = fingerprint::fingerprintFile(path);
        // A file that can't be read counts as no match, the same as one with other content.
        if (!fingerprinted || !kept->matches(*fingerprinted)) return false;
        found = fingerprint::rowOf(fingerprinted);
        return true;
    }
    const auto identity = platform::identityOf(path);
    return identity && identity->regular;
}

}  // namespace

Result<RelocateOutcome> relocateRecords(RecordsDatabase& database, const RelocateRequest& request, Progress& progress) {
    const auto withFingerprints = hasFingerprints(database);
    if (!withFingerprints) return withFingerprints.error();
    std::vector<KnownRecord> under;
    const auto read = forEachKnownRecord(database, *withFingerprints, [&](const KnownRecord& known) {
        if (isWithinFolder(known.record.Filepath, request.from, request.style)) under.push_back(known);
        return true;
    });
    if (!read) return read.error();
    if (under.empty()) return Failure{fmt::format("no record's file is stored under {}", request.from)};

    RelocateOutcome outcome;
    outcome.underFrom = under.size();
    std::vector<Relink> relinks;
    // The files are looked at outside any transaction.
    for (std::size_t i = 0; i < under.size(); ++i) {
        progress.show("looking at files", i, under.size());
        const KnownRecord& known = under[i];
        const auto newPath = relocatedPath(known.record.Filepath, request.from, request.to, request.style);
        std::optional<StoredFingerprint> found;
        // The new place is tried first, so a match there is taken even while the old file still
        // exists.
        if (newPath && isTheFile(known, *newPath, found)) {
            if (!found) ++outcome.withoutFingerprint;
            if (found && found->state == FingerprintState::SizeOnly) ++outcome.bySizeAlone;
            // The file name is kept: only the folder changes.
            relinks.push_back({known, *newPath, known.record.Filename, found});
            continue;
        }
        // Still where it was (a copy was made, not a move): nothing to do.
        if (!known.dropped && platform::identityOf(known.record.Filepath)) continue;
        ++outcome.stillMissing;
        // Counted within stillMissing, not beside it: something is at the new place but did not
        // pass the test.
        if (newPath && platform::identityOf(*newPath)) ++outcome.otherContent;
    }
    progress.clear();
    auto written =
        request.dryRun ? foreseeRelinks(database, relinks) : applyRelinks(database, relinks, *withFingerprints);
    if (!written) return written.error();
    outcome.written = *written;
    return outcome;
}

}  // namespace varnelo::records_command
