#pragma once

#include <cstdint>
#include <string_view>

#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store {

class Connection;

// The fingerprints of the saved files and the records /check dropped, in
// tables of their own beside `download_records`, which stays as the
// extension and earlier versions know it (their schema check looks at that
// table alone, and nothing here hangs on it: no trigger, no foreign key):
//
//   file_fingerprints(record_id PRIMARY KEY, filepath, size, mtime_ns, hash, state)
//     the fingerprint of record_id's file as it was at `filepath`; a row whose
//     path is no longer the record's is stale. Kept by this program alone, and
//     reconciled with download_records by the fingerprinter.
//   dropped_records(record_id PRIMARY KEY, url, url_md5, filename, filepath,
//                   created_at, dropped_at, size, mtime_ns, hash, state)
//     what /check removed because its file was gone, with its fingerprint,
//     for relocate and rescan to restore; one per URL, the latest.
//   fingerprint_meta(key PRIMARY KEY, value): the layout's version ('layout'),
//     and how many commits hashed files ('hashed'), so that a reader sees
//     the fingerprints change with one lookup.
inline constexpr int kFingerprintLayoutVersion = 1;

// What a fingerprint row knows of its file.
enum class FingerprintState : std::int64_t {
    Pending = 0,      // the size from a stat; the hash is still to be taken
    Hashed = 1,       // size and hash
    SizeOnly = 2,     // over the hashing limit: the size alone
    Unavailable = 3,  // not a regular file, or unreadable, when last looked at
};

// Creates the tables a file lacks; a file of a later layout is left alone.
Result<void, StoreError> ensureFingerprintTables(Connection& connection);

// Whether the file has the tables (an older store the service never
// upgraded has not).
Result<bool, StoreError> hasFingerprintTables(Connection& connection);

// Raises the count of commits that hashed files, inside the caller's
// transaction (the file has the tables).
Result<void, StoreError> noteHashed(Connection& connection);
// That count; 0 for a file without the tables or a count.
Result<std::int64_t, StoreError> hashedCount(Connection& connection);

// Removes record `id` from `download_records`, keeping it and its current
// fingerprint in `dropped_records` (dropped at `droppedAt`) when the file
// has that table; its fingerprint row goes with it. Run inside the caller's
// transaction, so that keeping and removing are one change.
Result<void, StoreError> dropRecord(Connection& connection, std::uint64_t id, std::string_view droppedAt);

}  // namespace varnelo::store
