#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/file_fingerprint.h"
#include "result/result.h"
#include "store/fingerprint_tables.h"
#include "store/store_error.h"

namespace varnelo::store {
class Connection;
}

namespace varnelo::fingerprint {

// A row of file_fingerprints (or the fingerprint part of dropped_records).
struct StoredFingerprint {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::optional<Digest> hash;
    store::FingerprintState state = store::FingerprintState::Pending;

    // Whether a file of `found` content is this one's: the same size, and the
    // same hash where both are known. A row that knows nothing matches nothing.
    bool matches(const FileFingerprint& found) const;
};

// The row that tells what fingerprintFile gave. Changed and Stopped give
// nothing to store: the row stays as it was (pending), hashed again later.
std::optional<StoredFingerprint> rowOf(const Result<FileFingerprint, FingerprintFailure>& outcome);

// Stores the fingerprint of record `id`'s file at `path`, only while the
// record still has that path (a newer save or relocation wins); whether it
// was stored. Runs in the caller's transaction, if any.
Result<bool, store::StoreError> storeFingerprint(store::Connection& connection, std::uint64_t id,
                                                 const std::string& path, const StoredFingerprint& fingerprint);

struct SweepOptions {
    std::size_t pageRows = 1000;  // records read, then written, per transaction
    // Every fingerprint's size and time compared with its file's, so that a
    // file changed in place is hashed again; otherwise only records without
    // a current row are looked at.
    bool verify = false;
    std::uint64_t maxHashed = kMaxHashedSize;
    std::function<bool()> stopped;  // asked between pages
};

// Brings file_fingerprints up to download_records: rows of removed records
// go; a record without a row for its current path gets one from a stat of
// its file (the size at once, the hash pending). The files are looked at
// outside any transaction. How many rows were written.
Result<std::uint64_t, store::StoreError> sweepFingerprints(store::Connection& connection, const SweepOptions& options);

struct PendingFile {
    std::uint64_t id = 0;
    std::string path;
};

// Up to `limit` records whose hash is still to be taken, newest first, with
// ids below `below`.
Result<std::vector<PendingFile>, store::StoreError> pendingFiles(store::Connection& connection, std::size_t limit,
                                                                 std::uint64_t below);

// The fingerprint of record `id` if it was taken of the file at `path`.
Result<std::optional<StoredFingerprint>, store::StoreError> fingerprintOf(store::Connection& connection,
                                                                          std::uint64_t id, const std::string& path);

}  // namespace varnelo::fingerprint
