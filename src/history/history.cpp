/*
 * Keeps a searchable index of download_records in the same database: an entry per record, a
 * trigram text table and a count per site. open lays it out and compares it with the whole store;
 * catchUp reconciles again once another connection has written. page and summary turn a query into
 * SQL over the index, while remove, undo and removeMissing change records and index in one
 * transaction. mutex_ guards the main connection and its counters, and reconcileMutex_ is taken
 * before it. pathOf has its own connection and lock.
 */
#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/filesystem.h"
#include "platform/secret_token.h"
#include "record_match/url_host.h"
#include "store/connection.h"
#include "store/created_at.h"
#include "store/schema.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

namespace varnelo::history {

namespace {

using store::Connection;
using store::StoreError;
using store::Transaction;
using Rows = store::sqlite::Query;

using Clock = std::chrono::steady_clock;

// In the descending order of page this rank comes last, and entryOfRow turns it back into an
// absent instant.
constexpr std::int64_t kNoInstantRank = std::numeric_limits<std::int64_t>::min();
// A text with fewer characters than this gives no trigram, so the text index cannot be asked about
// it.
constexpr std::size_t kTrigram = 3;

// The layout, dropped and made anew when history_meta names another version.
constexpr std::string_view kDropLayout =
    "DROP TABLE IF EXISTS history_text;"
    "DROP TABLE IF EXISTS history_entries;"
    "DROP TABLE IF EXISTS history_sites;"
    "DROP TABLE IF EXISTS history_meta;";
// With content= the text table keeps no copy of the columns, and no trigger fills it: indexRecord
// and unindexRecord must write both tables together. A change to this layout needs a new
// kLayoutVersion, because ensureLayout leaves a store alone that carries the current number.
constexpr std::string_view kCreateLayout =
    "CREATE TABLE history_meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
    // rank: the instant in milliseconds, or the smallest integer for a time
    // that cannot be read, so that one index gives the order with those last.
    // rsite: the host reversed, so that a site and its subdomains are one
    // range of the index. plain: url, filename and filepath are all ASCII,
    // where the trigram index's matches are exactly holdsText's.
    "CREATE TABLE history_entries(id INTEGER PRIMARY KEY, url TEXT NOT NULL, filename TEXT NOT NULL,"
    " filepath TEXT NOT NULL, created_at TEXT NOT NULL, rank INTEGER NOT NULL, day TEXT,"
    " rsite TEXT NOT NULL, plain INTEGER NOT NULL);"
    "CREATE INDEX history_entries_order ON history_entries(rank, id);"
    "CREATE INDEX history_entries_site ON history_entries(rsite, rank, id);"
    "CREATE TABLE history_sites(site TEXT PRIMARY KEY, count INTEGER NOT NULL) WITHOUT ROWID;"
    // The text index only names candidates, each confirmed by holdsText: it
    // keeps neither positions nor column sizes (a fifth of the size of a
    // full one), and is asked for every trigram of the text as a token.
    "CREATE VIRTUAL TABLE history_text USING fts5(url, filename, filepath, content='history_entries',"
    " content_rowid='id', tokenize='trigram', detail=none, columnsize=0);";

// A record as download_records holds it, every column read as text.
struct StoredRecord {
    std::int64_t id = 0;
    // urlMd5 is not indexed; it is carried so that undo can put the record back whole and see
    // whether its URL was saved again.
    std::string url, urlMd5, filename, filepath, createdAt;
};

// Tells whether reading a query's rows ended in an error. The 0 is a placeholder that is passed
// through and dropped.
Result<void, StoreError> finished(const Rows& query) {
    if (auto outcome = query.unlessFailed(0); !outcome) return outcome.error();
    return {};
}

// Works on bytes, not characters. Reversing twice gives the text back, which is how a site is
// recovered from rsite.
std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

bool isAscii(std::string_view text) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // take them for ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts the bytes that do not continue a UTF-8 character: the two bytes C3 A9 count as one, since
// A9 has the form 10xxxxxx.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::int64_t> millisecondsOf(std::string_view createdAt) {
    const auto instant = store::parseCreatedAt(createdAt);
    if (!instant) return std::nullopt;
    // floor rounds towards the past for instants before 1970 too, where a duration_cast would
    // round towards zero: -1.5 ms becomes -2, not -1. The order of ranks thus follows the order of
    // instants.
    return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
}

std::string folderOf(std::string_view path) {
    const auto last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return "";
    // A separator at the very start is kept as the folder: "/a" gives "/", "/b/a" gives "/b", and
    // a bare "a" gives an empty folder.
    return std::string(path.substr(0, last == 0 ? 1 : last));
}

// The distinct trigrams of `text`, characters split as the trigram tokenizer
// reads UTF-8 (a lead byte and the continuation bytes after it). One with a
// NUL cannot be written in a query and is left out, and a long text gives at
// most kMaxTrigrams spread over it: fewer trigrams only name more candidates.
constexpr std::size_t kMaxTrigrams = 16;
// The result points into text, which must outlive it.
std::vector<std::string_view> trigramsOf(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const auto lead = static_cast<unsigned char>(text[i++]);
        // A continuation byte without a lead byte counts as a character of its own, so malformed
        // text still moves forward.
        if (lead >= 0xC0) {
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    // The end offset lets the last character be cut like the others. "abcd" gives starts 0, 1, 2,
    // 3, 4 and so the trigrams "abc" and "bcd"; two characters give three starts and no trigram.
    starts.push_back(text.size());
    std::vector<std::string_view> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
        const auto trigram = text.substr(starts[i], starts[i + 3] - starts[i]);
        if (trigram.find('\0') != std::string_view::npos) continue;
        if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) trigrams.push_back(trigram);
    }
    if (trigrams.size() <= kMaxTrigrams) return trigrams;
    std::vector<std::string_view> spread;
    for (std::size_t i = 0; i < kMaxTrigrams; ++i) {
        // Multiplying before dividing spreads the picks evenly and keeps the first and last. Of 31
        // trigrams it takes numbers 0, 2, 4 and so on up to 30; since there are more than 16, no
        // number comes up twice.
        spread.push_back(trigrams[i * (trigrams.size() - 1) / (kMaxTrigrams - 1)]);
    }
    return spread;
}

// Midnight UTC of a YYYY-MM-DD date, in milliseconds.
std::optional<std::int64_t> midnightOf(std::string_view date) {
    const auto instant = store::parseCreatedAt(std::string(date) + " 00:00:00+00:00");
    // The length is tested besides the parse, so that a shorter or longer form which the parser
    // might accept is not taken for a date.
    if (!instant || date.size() != 10) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
}

// history_holds(part, url, filename, filepath): record_match's text rule in SQL.
void holdsFunction(sqlite3_context* context, int, sqlite3_value** values) {
    auto textOf = [&](int i) {
        // The text is asked for before its byte count, because the conversion to UTF-8 can change
        // the length. SQL NULL gives a null pointer and is read as empty text.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(values[i])));
    };
    sqlite3_result_int(context, record_match::holdsTextAnywhere(textOf(0), textOf(1), textOf(2), textOf(3)) ? 1 : 0);
}

// Runs a query for a single number; no row gives 0. The bound value is used only when the SQL has
// a placeholder, since binding to a statement without one would fail.
Result<std::int64_t, StoreError> integerOf(Connection& connection, std::string_view sql, std::int64_t bound = 0) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::int64_t, StoreError> {
        if (sql.find('?') != std::string_view::npos) query.bind(1, bound);
        std::int64_t value = 0;
        if (query.next()) value = query.integer(0);
        return query.unlessFailed(value);
    });
}

// Records per site added, or taken away, in one transaction, written to
// history_sites once for each site before it commits: a batch of 2,000 new
// records names a few hundred sites.
class SiteTally {
public:
    // A record without a host belongs to no site and is not counted. Opposite changes cancel out:
    // a record taken out and put back under the same site adds up to 0, and write then leaves that
    // row alone.
    void add(const std::string& site, std::int64_t change) {
        if (!site.empty()) changes_[site] += change;
    }
    // Must run inside the transaction that changed the entries, before its commit, so that counts
    // and entries cannot drift apart.
    Result<void, StoreError> write(Connection& connection) {
        for (const auto& [site, change] : changes_) {
            if (change == 0) continue;
            auto counted = connection.withQuery(
                "INSERT INTO history_sites(site, count) VALUES(?1, ?2)"
                " ON CONFLICT(site) DO UPDATE SET count = count + excluded.count",
                [&](Rows& query) { return query.bind(1, site).bind(2, change).run(); });
            if (!counted) return counted;
            // Only a decrease can empty a site. Deleting the emptied row matters because summary
            // takes the number of rows in history_sites as the number of sites.
            if (change > 0) continue;
            auto emptied = connection.withQuery("DELETE FROM history_sites WHERE site = ?1 AND count <= 0",
                                                [&](Rows& query) { return query.bind(1, site).run(); });
            if (!emptied) return emptied;
        }
        changes_.clear();
        return {};
    }

private:
    std::map<std::string, std::int64_t> changes_;
};

// The index's rows of one record, written inside the caller's transaction;
// its site's count in `sites`.
Result<void, StoreError> indexRecord(Connection& connection, const StoredRecord& record, SiteTally& sites) {
    const auto instant = millisecondsOf(record.createdAt);
    const std::string site = record_match::urlHost(record.url).value_or("");
    const bool plain = isAscii(record.url) && isAscii(record.filename) && isAscii(record.filepath);
    auto inserted = connection.withQuery(
        "INSERT INTO history_entries(id, url, filename, filepath, created_at, rank, day, rsite, plain)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        [&](Rows& query) {
            query.bind(1, record.id).bind(2, record.url).bind(3, record.filename).bind(4, record.filepath);
            query.bind(5, record.createdAt).bind(6, instant.value_or(kNoInstantRank));
            // A time that could not be read gives no day, and such a record is left out by any
            // date filter. The day is the date as written in the record, in its own offset, while
            // rank is the instant in UTC.
            if (instant) query.bind(7, std::string_view(record.createdAt).substr(0, 10));
            // The reversed site is a temporary that lives until the end of this statement, so the
            // bind and the run belong in one expression.
            return query.bind(8, reversed(site)).bind(9, std::int64_t{plain ? 1 : 0}).run();
        });
    if (!inserted) return inserted;
    auto text = connection.withQuery(
        "INSERT INTO history_text(rowid, url, filename, filepath) VALUES(?1, ?2, ?3, ?4)", [&](Rows& query) {
            // The rowid is the record's id, which lets addText match entries by id against the
            // rows the text index names.
            return query.bind(1, record.id).bind(2, record.url).bind(3, record.filename).bind(4, record.filepath).run();
        });
    if (!text) return text;
    sites.add(site, 1);
    return {};
}

// Takes record `id` out of the index; the text index needs the values it was given.
Result<void, StoreError> unindexRecord(Connection& connection, std::int64_t id, SiteTally& sites) {
    std::optional<StoredRecord> old;
    std::string site;
    // The old values come from history_entries and not from download_records, which may have
    // changed since. An fts5 delete with other values than were inserted would leave stale
    // trigrams behind.
    auto read = connection.withQuery(
        "SELECT url, filename, filepath, rsite FROM history_entries WHERE id = ?1",
        [&](Rows& query) -> Result<void, StoreError> {
            query.bind(1, id);
            if (query.next()) {
                old = StoredRecord{
                    id, std::string(query.text(0)), "", std::string(query.text(1)), std::string(query.text(2)), ""};
                site = reversed(query.text(3));
            }
            return finished(query);
        });
    if (!read) return read;
    if (!old) return {};
    // This is how fts5 takes a row out of a table with external content: an insert with the
    // command in the column named after the table. It comes before the entry itself is deleted.
    auto text = connection.withQuery(
        "INSERT INTO history_text(history_text, rowid, url, filename, filepath) VALUES('delete', ?1, ?2, ?3, ?4)",
        [&](Rows& query) {
            return query.bind(1, id).bind(2, old->url).bind(3, old->filename).bind(4, old->filepath).run();
        });
    if (!text) return text;
    auto removed = connection.withQuery("DELETE FROM history_entries WHERE id = ?1",
                                        [&](Rows& query) { return query.bind(1, id).run(); });
    if (!removed) return removed;
    sites.add(site, -1);
    return {};
}

StoredRecord storedRecordOf(const Rows& query) {
    return {query.integer(0),           std::string(query.text(1)), std::string(query.text(2)),
            std::string(query.text(3)), std::string(query.text(4)), std::string(query.text(5))};
}

// The columns of download_records as text, in storedRecordOf's order.
#define VARNELO_RECORD_COLUMNS                                                         \
    "r.id, coalesce(CAST(r.url AS TEXT), ''), coalesce(CAST(r.url_md5 AS TEXT), ''),"  \
    " coalesce(CAST(r.filename AS TEXT), ''), coalesce(CAST(r.filepath AS TEXT), '')," \
    " coalesce(CAST(r.created_at AS TEXT), '')"

// The SQL must take two integers, ?1 and ?2. The rows are gathered in memory, so the query is over
// before the caller writes to the tables it read.
Result<std::vector<StoredRecord>, StoreError> readRecords(Connection& connection, std::string_view sql,
                                                          std::int64_t first, std::int64_t second) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::vector<StoredRecord>, StoreError> {
        query.bind(1, first).bind(2, second);
        std::vector<StoredRecord> records;
        while (query.next()) records.push_back(storedRecordOf(query));
        return query.unlessFailed(std::move(records));
    });
}

Result<std::vector<std::int64_t>, StoreError> readIds(Connection& connection, std::string_view sql, std::int64_t first,
                                                      std::int64_t second) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::vector<std::int64_t>, StoreError> {
        query.bind(1, first).bind(2, second);
        std::vector<std::int64_t> ids;
        while (query.next()) ids.push_back(query.integer(0));
        return query.unlessFailed(std::move(ids));
    });
}

Result<void, StoreError> ensureLayout(Connection& connection) {
    // The write lock is taken before the version is read. Two programs opening the same store take
    // turns, and the second finds the layout finished instead of dropping it.
    auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    auto version = store::sqlite::withQuery(connection.handle(), "SELECT value FROM history_meta WHERE key = 'layout'",
                                            [](Rows& query) -> Result<std::int64_t, StoreError> {
                                                std::int64_t value = 0;
                                                if (query.next()) value = query.integer(0);
                                                return query.unlessFailed(value);
                                            });
    // No such table is an old store, or one this program never opened.
    if (version && *version == History::kLayoutVersion) return transaction->commit();
    // Dropping, creating and marking share one transaction, so others never see half a layout. The
    // new tables are empty; the reconcile in open fills them from the records.
    for (const auto sql : {kDropLayout, kCreateLayout}) {
        if (auto done = store::sqlite::execute(connection.handle(), sql); !done) return done;
    }
    auto marked = store::sqlite::withQuery(
        connection.handle(), "INSERT INTO history_meta(key, value) VALUES('layout', ?1)",
        [](Rows& query) { return query.bind(1, std::int64_t{History::kLayoutVersion}).run(); });
    if (!marked) return marked;
    return transaction->commit();
}

// A query's conditions as SQL over history_entries, with their values.
struct Conditions {
    // Starting from a condition that is true lets add put AND in front of whatever follows, and a
    // query without filters is still valid SQL.
    std::string sql = "1";
    std::vector<std::string> texts;     // ?101, ?102, ...
    std::vector<std::int64_t> numbers;  // ?201, ?202, ...

    void add(std::string_view condition) {
        sql += " AND ";
        sql += condition;
    }
    // Gives the placeholder to write into the SQL: the first text is ?101, the second ?102. Texts
    // and numbers have ranges of their own, so either can be added in any order; more than 100
    // texts would run into the numbers.
    std::string text(std::string value) {
        texts.push_back(std::move(value));
        return "?" + std::to_string(100 + texts.size());
    }
    std::string number(std::int64_t value) {
        numbers.push_back(value);
        return "?" + std::to_string(200 + numbers.size());
    }
    // The offsets must agree with those in text and number. Both callers keep the Conditions alive
    // until the rows are read.
    void bindTo(Rows& query) const {
        for (std::size_t i = 0; i < texts.size(); ++i) query.bind(static_cast<int>(101 + i), texts[i]);
        for (std::size_t i = 0; i < numbers.size(); ++i) query.bind(static_cast<int>(201 + i), numbers[i]);
    }
};

// Walk tests the text on rows in page order; Index first lets the trigram table narrow them down.
enum class TextPlan { Walk, Index };

// The conditions of `query` but its text, and of the cursor.
Conditions filterConditions(const history::Query& query, const std::optional<Cursor>& after) {
    Conditions conditions;
    if (after) {
        const std::string rank = conditions.number(after->instant.value_or(kNoInstantRank));
        // Continues strictly after the last row shown, in the order of page's ORDER BY. After rank
        // 500 and id 7 come (500, 6) and (499, 90), but not (500, 8), so equal instants are
        // neither repeated nor skipped.
        conditions.add("(rank, id) < (" + rank + ", " + conditions.number(after->id) + ")");
    }
    if (query.site) {
        // In reverse a subdomain starts with its site and a dot, and "/" is the byte right after
        // ".". For "a.bc" the range runs from "cb.a." up to "cb.a/": it holds "x.a.bc" as
        // "cb.a.x", but not "xa.bc", which is "cb.ax".
        const std::string site = reversed(*query.site);
        const std::string exact = conditions.text(site);
        conditions.add("(rsite = " + exact + " OR (rsite >= " + conditions.text(site + ".") + " AND rsite < " +
                       conditions.text(site + "/") + "))");
    }
    // The local date lies within a day of the UTC date: the instant narrows
    // the rows to read to the dates' span, the stored date decides.
    if (query.since) {
        conditions.add("day >= " + conditions.text(*query.since));
        if (const auto midnight = midnightOf(*query.since)) {
            // One day earlier, in milliseconds: 00:30 at offset +02:00 is 22:30 UTC on the day
            // before, and must not be cut off by the rank.
            conditions.add("rank >= " + conditions.number(*midnight - 86'400'000));
        }
    }
    if (query.until) {
        conditions.add("day <= " + conditions.text(*query.until));
        if (const auto midnight = midnightOf(*query.until)) {
            // Two days after the midnight that starts the last date: the date itself and one more
            // day. 23:30 at offset -05:00 is 04:30 UTC on the next day and still belongs.
            conditions.add("rank < " + conditions.number(*midnight + 2 * 86'400'000));
        }
    }
    if (query.since || query.until) conditions.add("day IS NOT NULL");
    return conditions;
}

// Adds the text rule: the trigram index's candidates, the records that hold
// every trigram of the text somewhere, each confirmed by holdsText unless
// the index's match is already exactly it; or, for text too short for
// trigrams or for the walk, holdsText on every row.
void addText(Conditions& conditions, const std::string& text, TextPlan plan) {
    if (text.empty()) return;
    const std::string part = conditions.text(text);
    const std::string holds = "history_holds(" + part + ", url, filename, filepath)";
    const auto trigrams = plan == TextPlan::Index ? trigramsOf(text) : std::vector<std::string_view>{};
    // Reached for the walk, for fewer than three characters, and when no trigram could be used
    // because of a NUL. The result is the same as with the index, only found row by row.
    if (trigrams.empty()) {
        conditions.add(holds);
        return;
    }
    // Tokens side by side are an AND; the index refuses phrases, having no positions.
    std::string tokens;
    for (const auto trigram : trigrams) {
        // Each trigram becomes a quoted fts5 string, so operators and punctuation in it are plain
        // text. A quote inside is doubled: a"b is written as "a""b".
        tokens += tokens.empty() ? "\"" : " \"";
        for (char c : trigram) {
            tokens += c;
            if (c == '"') tokens += '"';
        }
        tokens += '"';
    }
    conditions.add("id IN (SELECT rowid FROM history_text WHERE history_text MATCH " + conditions.text(tokens) + ")");
    // One ASCII trigram held by an ASCII record is a match; a longer text's
    // trigrams may lie apart, and a non-ASCII letter of the text can fold to
    // an ASCII one in the index.
    const bool exact = isAscii(text) && characterCount(text) == kTrigram;
    // For "abcd" the index names records that hold "abc" and "bcd" anywhere, even in different
    // columns, and history_holds sorts out those without the whole text. A three-letter ASCII text
    // needs that check only on rows that are not plain.
    conditions.add(exact ? "(plain OR " + holds + ")" : holds);
}

// The column numbers follow kEntryColumns. The folder is worked out from the path here and is not
// stored in the index.
Entry entryOfRow(const Rows& query) {
    Entry entry;
    entry.id = query.integer(0);
    entry.url = query.text(1);
    entry.filename = query.text(2);
    entry.filepath = query.text(3);
    entry.folder = folderOf(entry.filepath);
    entry.createdAt = query.text(4);
    if (query.integer(5) != kNoInstantRank) entry.instant = query.integer(5);
    entry.site = reversed(query.text(6));
    return entry;
}

// Seven columns, numbered 0 to 6. page appends the verdict of the text rule and reads it as column
// 7, so a column added here moves that one too.
constexpr std::string_view kEntryColumns = "id, url, filename, filepath, created_at, rank, rsite";

}  // namespace

// The records of one remove call, held in memory until the time given by until. An undo therefore
// works only in the process, and on the History, that removed them.
struct History::Kept {
    std::string token;
    std::chrono::steady_clock::time_point until;
    std::vector<StoredRecord> records;
};

History::History(std::unique_ptr<Connection> main, std::unique_ptr<Connection> lookups, HistoryOptions options)
    : options_(std::move(options)), main_(std::move(main)), lookups_(std::move(lookups)) {}

History::~History() = default;

Result<std::unique_ptr<History>, StoreError> History::open(const std::string& path, HistoryOptions options) {
    auto main = Connection::open(path, options.busyTimeout);
    if (!main) return main.error();
    auto lookups = Connection::open(path, options.busyTimeout);
    if (!lookups) return lookups.error();
    if (auto migrated = store::migrateSchema(**main); !migrated) return migrated.error();
    // An SQL function belongs to the connection it was made on, so queries with history_holds can
    // run on the main connection only. It must be there before the first such query.
    if (sqlite3_create_function_v2((*main)->handle(), "history_holds", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   holdsFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return store::sqlite::lastError((*main)->handle());
    }
    // The index's pages stay in memory from one batch and query to the next.
    if (auto cached = store::sqlite::execute((*main)->handle(), "PRAGMA cache_size=-65536"); !cached) {
        return cached.error();
    }
    if (auto laid = ensureLayout(**main); !laid) return laid.error();
    std::unique_ptr<History> history(new History(std::move(*main), std::move(*lookups), std::move(options)));
    {
        std::lock_guard lock(history->mutex_);
        // Read before the reconcile below, so that a write by another program during it still
        // looks new to the next catchUp.
        auto version = integerOf(*history->main_, "PRAGMA data_version");
        if (!version) return version.error();
        history->dataVersion_ = *version;
        auto indexed = integerOf(*history->main_, "SELECT count(*) FROM history_entries");
        if (!indexed) return indexed.error();
        // Counted once here and then adjusted after commits, so that summary and reconcile need
        // not count the entries again.
        history->indexed_ = *indexed;
    }
    // mutex_ was released with the block above because reconcile takes it batch by batch, and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard reconciling(history->reconcileMutex_);
    if (auto reconciled = history->reconcile(true); !reconciled) return reconciled.error();
    return history;
}

// data_version moves when another connection commits, not for commits on this one, so the
// History's own removals and restorations do not set off a comparison. An unchanged version ends
// the call after a single cheap read.
Result<CatchUp, StoreError> History::catchUp() {
    // Held for the whole call so that one reconcile runs at a time, while mutex_ is free between
    // batches for pages and removals.
    std::lock_guard reconciling(reconcileMutex_);
    {
        std::lock_guard lock(mutex_);
        auto version = integerOf(*main_, "PRAGMA data_version");
        if (!version) return version.error();
        if (*version == dataVersion_) return CatchUp{};
        // Taken before the work: a write during it changes the version again.
        dataVersion_ = *version;
    }
    auto done = reconcile(false);
    if (done && done->any()) ++changes_;
    return done;
}

// Works in two passes: records with ids above the highest indexed one are appended, then ranges of
// ids are compared for what was changed, removed or missed. The caller holds reconcileMutex_ but
// not mutex_. Batches committed before an error stay, and a later run goes on from them.
Result<CatchUp, StoreError> History::reconcile(bool wholeStore) {
    CatchUp done;
    // Between batches, room for a writer that waits for the lock: a pause as
    // long as the batch before held it, up to pauseBetweenBatches (the naps
    // of a busy wait grow with the wait), then the next batch's turn.
    std::optional<Clock::time_point> batchStarted;
    // The returned lock must be kept for as long as the batch runs. The first call does not pause.
    // With a limit of 20 ms, a batch of 5 ms is followed by a pause of 5 and one of 50 ms by a
    // pause of 20, slept before mutex_ is taken.
    auto nextBatch = [&]() -> std::unique_lock<std::mutex> {
        if (batchStarted) {
            const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *batchStarted);
            std::this_thread::sleep_for(std::min(held, options_.pauseBetweenBatches));
        }
        std::unique_lock lock(mutex_);
        batchStarted = Clock::now();
        return lock;
    };
    // New records first, in id order from the last one the index holds.
    for (;;) {
        const auto lock = nextBatch();
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        SiteTally sites;
        // Asked anew inside each transaction, since the index itself records how far it got. A
        // missing record with a lower id is not seen here and is left to the comparison below.
        auto last = integerOf(*main_, "SELECT coalesce(max(id), 0) FROM history_entries");
        if (!last) return last.error();
        auto records = readRecords(
            *main_, "SELECT " VARNELO_RECORD_COLUMNS " FROM download_records r WHERE r.id > ?1 ORDER BY r.id LIMIT ?2",
            *last, static_cast<std::int64_t>(options_.batchRows));
        if (!records) return records.error();
        for (const auto& record : *records) {
            if (auto indexed = indexRecord(*main_, record, sites); !indexed) return indexed.error();
        }
        if (auto counted = sites.write(*main_); !counted) return counted.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
        // The counters move after the commit, so a batch that fails leaves them agreeing with what
        // is stored.
        done.added += static_cast<std::int64_t>(records->size());
        indexed_ += static_cast<std::int64_t>(records->size());
        // A short batch is the last. With batchRows 100, 250 new records take batches of 100, 100
        // and 50; 200 records take a third, empty one.
        if (records->size() < options_.batchRows) break;
    }

    std::int64_t stored = 0, indexed = 0, highest = 0;
    {
        const auto lock = nextBatch();
        auto counted = integerOf(*main_, "SELECT count(*) FROM download_records");
        if (!counted) return counted.error();
        // The highest id of both tables, because an entry whose record was removed from the top
        // end is found only in the index.
        auto last = integerOf(*main_,
                              "SELECT max(coalesce((SELECT max(id) FROM download_records), 0),"
                              " coalesce((SELECT max(id) FROM history_entries), 0))");
        if (!last) return last.error();
        stored = *counted;
        indexed = indexed_;
        highest = *last;
    }

    // Records changed in place or removed leave no trace but their rows: the
    // store is compared with the index range by range, each range in a short
    // transaction of its own. All of it when the counts differ, when the
    // change is not explained by new records, or at open; otherwise a part,
    // the next one each time.
    const bool whole = wholeStore || stored != indexed || done.added == 0;
    const auto width = static_cast<std::int64_t>(options_.batchRows);
    std::int64_t from = whole ? 0 : sweepFrom_;
    std::int64_t left =
        whole ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(options_.sweepRows);
    // The ids may have shrunk since the last sweep; starting over keeps the loop below from doing
    // nothing.
    if (from > highest) from = 0;
    struct Differences {
        std::vector<std::int64_t> gone;
        std::vector<StoredRecord> changed, missing;
        bool any() const { return !gone.empty() || !changed.empty() || !missing.empty(); }
    };
    // Needs a transaction of the caller's around it, so that the three reads see the same state.
    // The columns are compared in the coalesced text form indexRecord stored; otherwise a NULL
    // would look changed each time.
    auto differencesIn = [&](std::int64_t from, std::int64_t to) -> Result<Differences, StoreError> {
        Differences found;
        auto gone = readIds(*main_,
                            "SELECT e.id FROM history_entries e WHERE e.id BETWEEN ?1 AND ?2"
                            " AND NOT EXISTS (SELECT 1 FROM download_records r WHERE r.id = e.id)",
                            from, to);
        if (!gone) return gone.error();
        auto changed = readRecords(*main_,
                                   "SELECT " VARNELO_RECORD_COLUMNS
                                   " FROM download_records r JOIN history_entries e ON e.id = r.id"
                                   " WHERE r.id BETWEEN ?1 AND ?2 AND (e.url IS NOT coalesce(CAST(r.url AS TEXT), '')"
                                   " OR e.filename IS NOT coalesce(CAST(r.filename AS TEXT), '')"
                                   " OR e.filepath IS NOT coalesce(CAST(r.filepath AS TEXT), '')"
                                   " OR e.created_at IS NOT coalesce(CAST(r.created_at AS TEXT), ''))",
                                   from, to);
        if (!changed) return changed.error();
        auto missing = readRecords(*main_,
                                   "SELECT " VARNELO_RECORD_COLUMNS
                                   " FROM download_records r WHERE r.id BETWEEN ?1 AND ?2"
                                   " AND NOT EXISTS (SELECT 1 FROM history_entries e WHERE e.id = r.id)",
                                   from, to);
        if (!missing) return missing.error();
        found.gone = std::move(*gone);
        found.changed = std::move(*changed);
        found.missing = std::move(*missing);
        return found;
    };
    while (left > 0 && from <= highest) {
        // Ranges are of ids, both ends included: with a width of 100 they are 0 to 99, 100 to 199
        // and so on. Gaps only make a range hold fewer rows. A sweepRows of 250 covers three
        // ranges, as left goes 250, 150, 50, -50.
        const std::int64_t to = from + width - 1;
        // Moved on here because the continue below skips the rest of the round; the current range
        // is then worked out backwards from its end.
        from = to + 1;
        left -= width;
        // Compared in a read, which keeps no writer waiting for long; the
        // write lock only for a range that differs.
        {
            std::lock_guard lock(mutex_);
            auto read = Transaction::begin(*main_, Transaction::Behaviour::Deferred);
            if (!read) return read.error();
            auto found = differencesIn(to - width + 1, to);
            if (!found) return found.error();
            if (auto ended = read->commit(); !ended) return ended.error();
            if (!found->any()) continue;
        }
        const auto lock = nextBatch();
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        SiteTally sites;
        // Compared again under the write lock: another program may have written since the read
        // above, and acting on those older differences could index outdated values.
        auto found = differencesIn(to - width + 1, to);
        if (!found) return found.error();
        for (const auto id : found->gone) {
            if (auto removed = unindexRecord(*main_, id, sites); !removed) return removed.error();
        }
        // Taken out with the old values and put in with the new. In the tally the two cancel out
        // unless the site changed.
        for (const auto& record : found->changed) {
            if (auto removed = unindexRecord(*main_, record.id, sites); !removed) return removed.error();
            if (auto added = indexRecord(*main_, record, sites); !added) return added.error();
        }
        for (const auto& record : found->missing) {
            if (auto added = indexRecord(*main_, record, sites); !added) return added.error();
        }
        if (auto counted = sites.write(*main_); !counted) return counted.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
        done.removed += static_cast<std::int64_t>(found->gone.size());
        done.changed += static_cast<std::int64_t>(found->changed.size());
        done.added += static_cast<std::int64_t>(found->missing.size());
        // Changed records leave the number of entries as it was, so only the missing and the gone
        // count.
        indexed_ += static_cast<std::int64_t>(found->missing.size()) - static_cast<std::int64_t>(found->gone.size());
    }
    // The next partial sweep goes on from here, and from the start once the end was passed, so
    // successive sweeps cover the whole range of ids.
    sweepFrom_ = from > highest ? 0 : from;
    return done;
}

Result<Page, StoreError> History::page(const history::Query& query, const std::optional<Cursor>& after,
                                       std::size_t limit) {
    std::lock_guard lock(mutex_);
    const auto wanted = static_cast<std::int64_t>(limit);
    // Rows in order; with a budget, the rows read in order and whether the
    // text rule held for each (the last column), stopping at `limit` found.
    struct Found {
        std::vector<Entry> entries;
        bool complete = true;  // every row the conditions name was read
    };
    // With a budget the text rule is a column and LIMIT bounds the rows read; without one it is a
    // condition and LIMIT bounds the rows found. Testing it in a condition would let SQLite read
    // on without bound in search of a rare text.
    auto run = [&](TextPlan plan, std::optional<std::int64_t> budget) -> Result<Found, StoreError> {
        Conditions conditions = filterConditions(query, after);
        std::string sql = "SELECT " + std::string(kEntryColumns);
        if (budget) {
            sql += ", history_holds(" + conditions.text(query.text) + ", url, filename, filepath)";
        } else {
            addText(conditions, query.text, plan);
        }
        // The order must be that of the cursor's comparison in filterConditions, or pages would
        // overlap or leave gaps.
        sql += " FROM history_entries WHERE " + conditions.sql + " ORDER BY rank DESC, id DESC LIMIT " +
               conditions.number(budget.value_or(wanted));
        auto prepared = store::sqlite::prepare(main_->handle(), sql);
        if (!prepared) return prepared.error();
        Rows rows(prepared->get());
        conditions.bindTo(rows);
        Found found;
        std::int64_t read = 0;
        // The size is tested before the next row is asked for, so a limit of 0 reads nothing.
        while (found.entries.size() < limit && rows.next()) {
            ++read;
            if (!budget || rows.integer(7) != 0) found.entries.push_back(entryOfRow(rows));
        }
        // With a budget of 1000 and a limit of 50, 50 found after 80 rows is a full page and 3
        // found after 400 means the rows ran out. After 1000 rows with 3 found there may be more,
        // so the result counts as incomplete.
        if (budget) found.complete = found.entries.size() == limit || read < *budget;
        return rows.unlessFailed(std::move(found));
    };
    Result<Found, StoreError> found = Found{};
    if (characterCount(query.text) >= kTrigram) {
        // A text that many records hold fills the page within a few rows of
        // the walk; one that few hold is quicker found by the text index.
        found = run(TextPlan::Walk, options_.walkBudget);
        // The entries of the unfinished walk are dropped and the page is read afresh from the same
        // cursor, so none appears twice.
        if (found && !found->complete) found = run(TextPlan::Index, std::nullopt);
    } else {
        // One or two characters are tested row by row without a budget, since no index could take
        // over; an empty text adds no condition.
        found = run(TextPlan::Walk, std::nullopt);
    }
    if (!found) return found.error();
    Result<std::vector<Entry>, StoreError> entries = std::move(found->entries);
    if (!entries) return entries.error();
    Page page;
    page.entries = std::move(*entries);
    // A full page gets a cursor even when nothing follows, in which case the next page is empty.
    // The test of the limit keeps back() from being called on an empty list.
    if (page.entries.size() == limit && limit > 0) {
        page.next = Cursor{page.entries.back().instant, page.entries.back().id};
    }
    return page;
}

Result<Summary, StoreError> History::summary(const history::Query& query) {
    std::lock_guard lock(mutex_);
    if (query.text.empty() && !query.site && !query.since && !query.until) {
        // Everything: what the sites table and the count already know.
        auto sites = integerOf(*main_, "SELECT count(*) FROM history_sites");
        if (!sites) return sites.error();
        return Summary{indexed_, *sites};
    }
    Conditions conditions = filterConditions(query, std::nullopt);
    // Counting needs all matches, so stopping early as page does is no help and the text index is
    // asked at once.
    addText(conditions, query.text, TextPlan::Index);
    // count(DISTINCT) passes over NULL, so nullif leaves records without a host out of the sites
    // while count(*) still counts them.
    const std::string sql =
        "SELECT count(*), count(DISTINCT nullif(rsite, '')) FROM history_entries WHERE " + conditions.sql;
    auto prepared = store::sqlite::prepare(main_->handle(), sql);
    if (!prepared) return prepared.error();
    Rows rows(prepared->get());
    conditions.bindTo(rows);
    Summary summary;
    if (rows.next()) summary = {rows.integer(0), rows.integer(1)};
    return rows.unlessFailed(summary);
}

Result<std::vector<SiteCount>, StoreError> History::sites(std::size_t limit) {
    std::lock_guard lock(mutex_);
    // Sites with equal counts are ordered by name, so the list does not change from one call to
    // the next without a reason.
    return main_->withQuery("SELECT site, count FROM history_sites ORDER BY count DESC, site LIMIT ?1",
                            [&](Rows& query) -> Result<std::vector<SiteCount>, StoreError> {
                                query.bind(1, static_cast<std::int64_t>(limit));
                                std::vector<SiteCount> sites;
                                while (query.next()) sites.push_back({std::string(query.text(0)), query.integer(1)});
                                return query.unlessFailed(std::move(sites));
                            });
}

// Gives back those of the ids whose file does not exist. An id without a record is left out of the
// answer instead of being called missing.
Result<std::vector<std::int64_t>, StoreError> History::check(std::span<const std::int64_t> ids) {
    std::vector<std::pair<std::int64_t, std::string>> paths;
    {
        std::lock_guard lock(mutex_);
        // One read transaction around the loop makes all the paths come from the same state of the
        // store.
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Deferred);
        if (!transaction) return transaction.error();
        for (const auto id : ids) {
            auto read =
                main_->withQuery("SELECT coalesce(CAST(filepath AS TEXT), '') FROM download_records WHERE id = ?1",
                                 [&](Rows& query) -> Result<void, StoreError> {
                                     query.bind(1, id);
                                     if (query.next()) paths.emplace_back(id, std::string(query.text(0)));
                                     return finished(query);
                                 });
            if (!read) return read.error();
        }
        if (auto ended = transaction->commit(); !ended) return ended.error();
    }
    // The file system without the store's lock or the history's turn.
    std::vector<std::int64_t> missing;
    for (const auto& [id, path] : paths) {
        if (!platform::exists(path)) missing.push_back(id);
    }
    return missing;
}

namespace {

// Every (id, filepath) of the index, a batch at a time in reads of their own.
template <typename Visit>
Result<void, StoreError> forEachPath(Connection& connection, std::size_t batch, Visit&& visit) {
    std::int64_t after = 0;
    for (;;) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        auto read = connection.withQuery("SELECT id, filepath FROM history_entries WHERE id > ?1 ORDER BY id LIMIT ?2",
                                         [&](Rows& query) -> Result<void, StoreError> {
                                             query.bind(1, after).bind(2, static_cast<std::int64_t>(batch));
                                             while (query.next()) rows.emplace_back(query.integer(0), query.text(1));
                                             return finished(query);
                                         });
        if (!read) return read;
        for (const auto& [id, path] : rows) visit(id, path);
        if (rows.size() < batch) return {};
        after = rows.back().first;
    }
}

// platform::exists, asked once per path: many records can share one file.
class MissingFiles {
public:
    // An answer holds for the life of the object, so both callers make a new one for each walk.
    bool isMissing(const std::string& path) {
        const auto known = seen_.find(path);
        if (known != seen_.end()) return known->second;
        const bool missing = !platform::exists(path);
        seen_.emplace(path, missing);
        return missing;
    }

private:
    std::unordered_map<std::string, bool> seen_;
};

}  // namespace

// Counts records, not files: three records that share one missing file count as three. The paths
// are the index's, as of the last reconcile.
Result<std::int64_t, StoreError> History::countMissing() {
    std::lock_guard lock(mutex_);
    std::int64_t count = 0;
    MissingFiles files;
    auto walked = forEachPath(*main_, options_.batchRows * 8, [&](std::int64_t, const std::string& path) {
        if (files.isMissing(path)) ++count;
    });
    if (!walked) return walked.error();
    return count;
}

// Finds all the missing files first, then deletes their records in batches, each a transaction of
// its own. Unlike remove it keeps nothing for an undo. After an error the batches already
// committed stay deleted.
Result<std::int64_t, StoreError> History::removeMissing() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, std::string>> missing;
    MissingFiles files;
    auto walked = forEachPath(*main_, options_.batchRows * 8, [&](std::int64_t id, const std::string& path) {
        if (files.isMissing(path)) missing.emplace_back(id, path);
    });
    if (!walked) return walked.error();
    std::int64_t removed = 0;
    for (std::size_t start = 0; start < missing.size(); start += options_.batchRows) {
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        SiteTally sites;
        const std::size_t end = std::min(missing.size(), start + options_.batchRows);
        std::int64_t batch = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto& [id, path] = missing[i];
            // A record saved again meanwhile has a new path: it stays.
            auto deleted = main_->withQuery(
                "DELETE FROM download_records WHERE id = ?1 AND coalesce(CAST(filepath AS TEXT), '') = ?2",
                [&](Rows& query) { return query.bind(1, id).bind(2, path).run(); });
            if (!deleted) return deleted.error();
            // Read right after the delete it speaks of. With 0 rows the record had gone or has
            // another path, and its entry stays for reconcile to settle.
            if (sqlite3_changes(main_->handle()) == 0) continue;
            if (auto unindexed = unindexRecord(*main_, id, sites); !unindexed) return unindexed.error();
            ++batch;
        }
        if (auto counted = sites.write(*main_); !counted) return counted.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
        // Added after the commit, so the total and indexed_ leave out a batch that failed.
        removed += batch;
        indexed_ -= batch;
    }
    if (removed > 0) ++changes_;
    return removed;
}

Result<Removal, StoreError> History::remove(std::span<const std::int64_t> ids) {
    std::lock_guard lock(mutex_);
    const auto now = options_.clock();
    // Expired removals are cleared when remove or undo is next called; no timer does it, so they
    // may stay in memory a while longer.
    std::erase_if(undoable_, [&](const auto& kept) { return kept->until <= now; });
    auto kept = std::make_unique<Kept>();
    auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    SiteTally sites;
    for (const auto id : ids) {
        // readRecords binds two values, so a single record is asked for as the range from id to
        // id.
        auto records = readRecords(
            *main_, "SELECT " VARNELO_RECORD_COLUMNS " FROM download_records r WHERE r.id BETWEEN ?1 AND ?2", id, id);
        if (!records) return records.error();
        // Skips an unknown id, and also one given twice: the first round deleted it in this same
        // transaction. The number removed is therefore that of the records, not of the ids passed.
        if (records->empty()) continue;
        auto deleted = main_->withQuery("DELETE FROM download_records WHERE id = ?1",
                                        [&](Rows& query) { return query.bind(1, id).run(); });
        if (!deleted) return deleted.error();
        if (auto unindexed = unindexRecord(*main_, id, sites); !unindexed) return unindexed.error();
        // The whole record is kept, MD5 and time included, because undo has no other source to
        // restore it from.
        kept->records.push_back(std::move(records->front()));
    }
    if (auto counted = sites.write(*main_); !counted) return counted.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    Removal removal{static_cast<std::int64_t>(kept->records.size()), platform::secretToken()};
    indexed_ -= removal.removed;
    if (removal.removed > 0) ++changes_;
    kept->token = removal.undo;
    kept->until = now + kUndoSpan;
    // Reached only after the commit, so a removal that failed cannot be undone. A removal of
    // nothing also gets a token, and undoing it restores nothing.
    undoable_.push_back(std::move(kept));
    return removal;
}

Result<std::optional<Restoration>, StoreError> History::undo(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto now = options_.clock();
    std::erase_if(undoable_, [&](const auto& kept) { return kept->until <= now; });
    const auto found =
        std::find_if(undoable_.begin(), undoable_.end(), [&](const auto& kept) { return kept->token == token; });
    // An unknown, an expired and an already used token all end here, with an empty optional and no
    // error.
    if (found == undoable_.end()) return std::optional<Restoration>();
    Restoration restoration;
    auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    SiteTally sites;
    for (const auto& record : (*found)->records) {
        // If the URL was saved again since the removal, or the id is in use, the record now in the
        // store stays and the removed one is counted in kept. An undo can thus restore some
        // records and not others.
        auto taken = main_->withQuery("SELECT count(*) FROM download_records WHERE url_md5 = ?1 OR id = ?2",
                                      [&](Rows& query) -> Result<std::int64_t, StoreError> {
                                          query.bind(1, record.urlMd5).bind(2, record.id);
                                          std::int64_t value = 0;
                                          if (query.next()) value = query.integer(0);
                                          return query.unlessFailed(value);
                                      });
        if (!taken) return taken.error();
        if (*taken > 0) {
            ++restoration.kept;
            continue;
        }
        // Its own id again: ids are never handed out twice, and the order stays.
        auto inserted = main_->withQuery(
            "INSERT INTO download_records(id, url, url_md5, filename, filepath, created_at)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
            [&](Rows& query) {
                query.bind(1, record.id).bind(2, record.url).bind(3, record.urlMd5).bind(4, record.filename);
                return query.bind(5, record.filepath).bind(6, record.createdAt).run();
            });
        if (!inserted) return inserted.error();
        if (auto indexed = indexRecord(*main_, record, sites); !indexed) return indexed.error();
        ++restoration.restored;
    }
    if (auto counted = sites.write(*main_); !counted) return counted.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    indexed_ += restoration.restored;
    if (restoration.restored > 0) ++changes_;
    // Erased after the commit, so an undo that failed can be tried again with the same token until
    // it expires. The iterator is still good because nothing else touches undoable_ while mutex_
    // is held.
    undoable_.erase(found);
    return std::optional<Restoration>(restoration);
}

// Uses the second connection under its own lock, so a lookup need not wait for a long walk or
// batch on the main one. It reads the record itself, so the path is current even where the index
// lags behind.
std::optional<std::string> History::pathOf(std::int64_t id) {
    std::lock_guard lock(lookupMutex_);
    auto path = lookups_->withQuery("SELECT coalesce(CAST(filepath AS TEXT), '') FROM download_records WHERE id = ?1",
                                    [&](Rows& query) -> Result<std::optional<std::string>, StoreError> {
                                        query.bind(1, id);
                                        std::optional<std::string> found;
                                        if (query.next()) found = std::string(query.text(0));
                                        return query.unlessFailed(std::move(found));
                                    });
    // A failed read and an unknown id look the same to the caller: no path.
    if (!path) return std::nullopt;
    return *path;
}

}  // namespace varnelo::history
