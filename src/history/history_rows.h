#pragma once

// What the history's sources share: the index's rows and their upkeep inside
// a caller's transaction. For src/history alone; not part of its interface.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "store/connection.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

namespace varnelo::history {

using store::Connection;
using store::StoreError;
using store::Transaction;
using Rows = store::sqlite::Query;

inline constexpr std::int64_t kNoInstantRank = std::numeric_limits<std::int64_t>::min();

// A record as download_records holds it, every column read as text.
struct StoredRecord {
    std::int64_t id = 0;
    std::string url, urlMd5, filename, filepath, createdAt;
};

// Removed records, kept in memory for undo until `until`.
struct History::Kept {
    std::string token;
    std::chrono::steady_clock::time_point until;
    std::vector<StoredRecord> records;
};

inline Result<void, StoreError> finished(const Rows& query) {
    if (auto outcome = query.unlessFailed(0); !outcome) return outcome.error();
    return {};
}

inline std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

inline bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first column of the first row of `sql` (0 when there is none), with
// `bound` as ?1 if the statement has a parameter.
Result<std::int64_t, StoreError> integerOf(Connection& connection, std::string_view sql, std::int64_t bound = 0);

// Records per site added, or taken away, in one transaction, written to
// history_sites once for each site before it commits: a batch of 2,000 new
// records names a few hundred sites.
class SiteTally {
public:
    void add(const std::string& site, std::int64_t change) {
        if (!site.empty()) changes_[site] += change;
    }
    Result<void, StoreError> write(Connection& connection);

private:
    std::map<std::string, std::int64_t> changes_;
};

// The index's rows of one record, written inside the caller's transaction;
// its site's count in `sites`.
Result<void, StoreError> indexRecord(Connection& connection, const StoredRecord& record, SiteTally& sites);
// Takes record `id` out of the index; the text index needs the values it was given.
Result<void, StoreError> unindexRecord(Connection& connection, std::int64_t id, SiteTally& sites);

// The columns of download_records as text, in storedRecordOf's order.
#define VARNELO_RECORD_COLUMNS                                                         \
    "r.id, coalesce(CAST(r.url AS TEXT), ''), coalesce(CAST(r.url_md5 AS TEXT), ''),"  \
    " coalesce(CAST(r.filename AS TEXT), ''), coalesce(CAST(r.filepath AS TEXT), '')," \
    " coalesce(CAST(r.created_at AS TEXT), '')"

// The records `sql` selects (VARNELO_RECORD_COLUMNS) with `first` and
// `second` as ?1 and ?2.
Result<std::vector<StoredRecord>, StoreError> readRecords(Connection& connection, std::string_view sql,
                                                          std::int64_t first, std::int64_t second);

// Sets each entry's `copies` from the store's fingerprints: one lookup of the
// entry's own, one count through the (size, hash) index for each content.
Result<void, StoreError> countCopies(Connection& connection, std::vector<Entry>& entries);

// history_holds(part, url, filename, filepath): record_match's text rule in
// SQL, for the searches; open gives it to the main connection.
void holdsFunction(sqlite3_context* context, int, sqlite3_value** values);

}  // namespace varnelo::history
