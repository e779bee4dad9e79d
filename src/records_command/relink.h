#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_rows.h"
#include "records_command/records_database.h"

namespace varnelo::records_command {

using fingerprint::StoredFingerprint;

// A record whose file relocate or rescan may find again: one of the store's
// records, or one that /check dropped when its file was gone.
struct KnownRecord {
    DownloadRecord record;
    bool dropped = false;
    // Of the file at record.Filepath, if one was taken there.
    std::optional<StoredFingerprint> fingerprint;
};

// Whether the store has the fingerprint tables (a store the service never
// upgraded has not: then there are no dropped records and no fingerprints).
Result<bool> hasFingerprints(RecordsDatabase& database);

// Every record and every dropped record, with their fingerprints, read a page
// at a time as forEachRecord does.
Result<void> forEachKnownRecord(RecordsDatabase& database, bool withFingerprints,
                                const std::function<bool(const KnownRecord&)>& visit);

// The record's file found at `newPath`, with that file's fingerprint when it
// was taken.
struct Relink {
    KnownRecord known;
    std::string newPath;
    std::string newName;  // the file name to store: the found file's for a rescan
    std::optional<StoredFingerprint> found;
};

struct RelinkOutcome {
    std::uint64_t updated = 0;           // records given the new place
    std::uint64_t restored = 0;          // dropped records brought back
    std::uint64_t keptNewer = 0;         // dropped records whose URL was saved again meanwhile: the newer stays
    std::uint64_t changedMeanwhile = 0;  // records whose path changed since they were read: left as they are
};

// Writes the relinks, a few hundred per transaction. A record is changed only
// if it still has the path it was read with (a newer /record wins); a dropped
// record is restored under its old id unless its URL has a record now.
// `withFingerprints`: the store has the fingerprint tables, which follow.
Result<RelinkOutcome> applyRelinks(RecordsDatabase& database, const std::vector<Relink>& relinks,
                                   bool withFingerprints);

// What applyRelinks would do now, written nowhere: for a dry run.
Result<RelinkOutcome> foreseeRelinks(RecordsDatabase& database, const std::vector<Relink>& relinks);

}  // namespace varnelo::records_command
