#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_rows.h"
#include "record_match/record_match.h"
#include "store/connection.h"
#include "store/created_at.h"
#include "store/sqlite_statement.h"

// The history's searches: the page of entries, the summary and the sites,
// over history_entries and its text index.

namespace varnelo::history {

namespace {

constexpr std::size_t kTrigram = 3;

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string folderOf(std::string_view path) {
    const auto last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return "";
    return std::string(path.substr(0, last == 0 ? 1 : last));
}

// The distinct trigrams of `text`, characters split as the trigram tokenizer
// reads UTF-8 (a lead byte and the continuation bytes after it). One with a
// NUL cannot be written in a query and is left out, and a long text gives at
// most kMaxTrigrams spread over it: fewer trigrams only name more candidates.
constexpr std::size_t kMaxTrigrams = 16;
std::vector<std::string_view> trigramsOf(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const auto lead = static_cast<unsigned char>(text[i++]);
        if (lead >= 0xC0) {
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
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
        spread.push_back(trigrams[i * (trigrams.size() - 1) / (kMaxTrigrams - 1)]);
    }
    return spread;
}

// A trigram as a token of the text index's query, its quotes doubled.
std::string tokenOf(std::string_view trigram) {
    std::string token(1, '"');
    for (char c : trigram) {
        token.push_back(c);
        if (c == '"') token.push_back('"');
    }
    token.push_back('"');
    return token;
}

// The trigrams of a text that the index is asked for. ANDing the trigrams'
// lists costs the sum of their lengths, about 7 ms for a list of a million:
// a site's name such as "site123.example" has eight trigrams that every
// record holds ("sit", ".ex", "exa", ...), which made its search cost 45 ms
// though "123" alone names a few thousand records. Such trigrams are left to
// holdsText, which confirms every candidate anyway, as long as a sparser one
// remains. How densely a trigram is held comes from the first kProbeRows of
// its list: the list is in record order, so the span of ids they cover
// tells, for tens of microseconds where reading the list costs milliseconds.
// Only the dense ones go: the AND of a few sparser lists is cheap and names
// far fewer candidates than the rarest list alone.
constexpr std::int64_t kProbeRows = 1000;
constexpr double kDense = 0.25;  // held by more than one record in four
Result<std::vector<std::string_view>, StoreError> sparseTrigrams(sqlite3* connection,
                                                                 std::vector<std::string_view> trigrams) {
    if (trigrams.size() <= 1) return trigrams;
    auto prepared = store::sqlite::prepare(connection,
                                           "SELECT count(*), max(rowid) - min(rowid) + 1 FROM (SELECT rowid FROM"
                                           " history_text WHERE history_text MATCH ?1 LIMIT ?2)");
    if (!prepared) return prepared.error();
    std::vector<std::string_view> sparse;
    for (const auto trigram : trigrams) {
        Rows rows(prepared->get());
        rows.bind(1, tokenOf(trigram)).bind(2, kProbeRows);
        const std::int64_t held = rows.next() ? rows.integer(0) : 0;
        const std::int64_t span = held > 0 ? rows.integer(1) : 1;
        if (auto failed = rows.unlessFailed(0); !failed) return failed.error();
        // A trigram no record holds answers the whole text at once.
        if (held == 0) return std::vector<std::string_view>{trigram};
        if (held < kProbeRows || static_cast<double>(held) / static_cast<double>(span) <= kDense) {
            sparse.push_back(trigram);
        }
    }
    return sparse.empty() ? trigrams : sparse;
}

// Midnight UTC of a YYYY-MM-DD date, in milliseconds.
std::optional<std::int64_t> midnightOf(std::string_view date) {
    const auto instant = store::parseCreatedAt(std::string(date) + " 00:00:00+00:00");
    if (!instant || date.size() != 10) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
}

// A query's conditions as SQL over history_entries, with their values.
struct Conditions {
    std::string sql = "1";
    std::vector<std::string> texts;     // ?101, ?102, ...
    std::vector<std::int64_t> numbers;  // ?201, ?202, ...

    void add(std::string_view condition) {
        sql += " AND ";
        sql += condition;
    }
    std::string text(std::string value) {
        texts.push_back(std::move(value));
        return "?" + std::to_string(100 + texts.size());
    }
    std::string number(std::int64_t value) {
        numbers.push_back(value);
        return "?" + std::to_string(200 + numbers.size());
    }
    void bindTo(Rows& query) const {
        for (std::size_t i = 0; i < texts.size(); ++i) query.bind(static_cast<int>(101 + i), texts[i]);
        for (std::size_t i = 0; i < numbers.size(); ++i) query.bind(static_cast<int>(201 + i), numbers[i]);
    }
};

enum class TextPlan { Walk, Index };

// The conditions of `query` but its text, and of the cursor.
Conditions filterConditions(const history::Query& query, const std::optional<Cursor>& after) {
    Conditions conditions;
    if (after) {
        const std::string rank = conditions.number(after->instant.value_or(kNoInstantRank));
        conditions.add("(rank, id) < (" + rank + ", " + conditions.number(after->id) + ")");
    }
    if (query.site) {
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
            conditions.add("rank >= " + conditions.number(*midnight - 86'400'000));
        }
    }
    if (query.until) {
        conditions.add("day <= " + conditions.text(*query.until));
        if (const auto midnight = midnightOf(*query.until)) {
            conditions.add("rank < " + conditions.number(*midnight + 2 * 86'400'000));
        }
    }
    if (query.since || query.until) conditions.add("day IS NOT NULL");
    return conditions;
}

// Adds the text rule: the trigram index's candidates, the records that hold
// every trigram of the text (but those held densely) somewhere, each confirmed by holdsText unless
// the index's match is already exactly it; or, for text too short for
// trigrams or for the walk, holdsText on every row.
Result<void, StoreError> addText(Conditions& conditions, const std::string& text, TextPlan plan, sqlite3* connection) {
    if (text.empty()) return {};
    const std::string part = conditions.text(text);
    const std::string holds = "history_holds(" + part + ", url, filename, filepath)";
    Result<std::vector<std::string_view>, StoreError> trigrams = std::vector<std::string_view>{};
    if (plan == TextPlan::Index) trigrams = sparseTrigrams(connection, trigramsOf(text));
    if (!trigrams) return trigrams.error();
    if (trigrams->empty()) {
        conditions.add(holds);
        return {};
    }
    // Tokens side by side are an AND; the index refuses phrases, having no positions.
    std::string tokens;
    for (const auto trigram : *trigrams) {
        if (!tokens.empty()) tokens += ' ';
        tokens += tokenOf(trigram);
    }
    conditions.add("id IN (SELECT rowid FROM history_text WHERE history_text MATCH " + conditions.text(tokens) + ")");
    // One ASCII trigram held by an ASCII record is a match; a longer text's
    // trigrams may lie apart, and a non-ASCII letter of the text can fold to
    // an ASCII one in the index.
    const bool exact = isAscii(text) && characterCount(text) == kTrigram;
    conditions.add(exact ? "(plain OR " + holds + ")" : holds);
    return {};
}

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

constexpr std::string_view kEntryColumns = "id, url, filename, filepath, created_at, rank, rsite";

}  // namespace

// history_holds(part, url, filename, filepath): record_match's text rule in SQL.
void holdsFunction(sqlite3_context* context, int, sqlite3_value** values) {
    auto textOf = [&](int i) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(values[i])));
    };
    sqlite3_result_int(context, record_match::holdsTextAnywhere(textOf(0), textOf(1), textOf(2), textOf(3)) ? 1 : 0);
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
    auto run = [&](TextPlan plan, std::optional<std::int64_t> budget) -> Result<Found, StoreError> {
        Conditions conditions = filterConditions(query, after);
        std::string sql = "SELECT " + std::string(kEntryColumns);
        if (budget) {
            sql += ", history_holds(" + conditions.text(query.text) + ", url, filename, filepath)";
        } else if (auto added = addText(conditions, query.text, plan, main_->handle()); !added) {
            return added.error();
        }
        sql += " FROM history_entries WHERE " + conditions.sql + " ORDER BY rank DESC, id DESC LIMIT " +
               conditions.number(budget.value_or(wanted));
        auto prepared = store::sqlite::prepare(main_->handle(), sql);
        if (!prepared) return prepared.error();
        Rows rows(prepared->get());
        conditions.bindTo(rows);
        Found found;
        std::int64_t read = 0;
        while (found.entries.size() < limit && rows.next()) {
            ++read;
            if (!budget || rows.integer(7) != 0) found.entries.push_back(entryOfRow(rows));
        }
        if (budget) found.complete = found.entries.size() == limit || read < *budget;
        return rows.unlessFailed(std::move(found));
    };
    Result<Found, StoreError> found = Found{};
    if (characterCount(query.text) >= kTrigram) {
        // A text that many records hold fills the page within a few rows of
        // the walk; one that few hold is quicker found by the text index.
        found = run(TextPlan::Walk, options_.walkBudget);
        if (found && !found->complete) found = run(TextPlan::Index, std::nullopt);
    } else {
        found = run(TextPlan::Walk, std::nullopt);
    }
    if (!found) return found.error();
    Result<std::vector<Entry>, StoreError> entries = std::move(found->entries);
    if (!entries) return entries.error();
    Page page;
    page.entries = std::move(*entries);
    if (auto copies = countCopies(*main_, page.entries); !copies) return copies.error();
    if (page.entries.size() == limit && limit > 0) {
        page.next = Cursor{page.entries.back().instant, page.entries.back().id};
    }
    return page;
}

Result<Summary, StoreError> History::summary(const history::Query& query) {
    if (query.text.empty() && !query.site && !query.since && !query.until) {
        // Everything: what the sites table and the count already know.
        std::lock_guard lock(mutex_);
        auto sites = integerOf(*main_, "SELECT count(*) FROM history_sites");
        if (!sites) return sites.error();
        return Summary{indexed_, *sites};
    }
    std::lock_guard lock(countMutex_);
    Conditions conditions = filterConditions(query, std::nullopt);
    if (auto added = addText(conditions, query.text, TextPlan::Index, counts_->handle()); !added) return added.error();
    const std::string sql =
        "SELECT count(*), count(DISTINCT nullif(rsite, '')) FROM history_entries WHERE " + conditions.sql;
    auto prepared = store::sqlite::prepare(counts_->handle(), sql);
    if (!prepared) return prepared.error();
    Rows rows(prepared->get());
    conditions.bindTo(rows);
    Summary summary;
    if (rows.next()) summary = {rows.integer(0), rows.integer(1)};
    return rows.unlessFailed(summary);
}

Result<std::vector<SiteCount>, StoreError> History::sites(std::size_t limit) {
    std::lock_guard lock(mutex_);
    return main_->withQuery("SELECT site, count FROM history_sites ORDER BY count DESC, site LIMIT ?1",
                            [&](Rows& query) -> Result<std::vector<SiteCount>, StoreError> {
                                query.bind(1, static_cast<std::int64_t>(limit));
                                std::vector<SiteCount> sites;
                                while (query.next()) sites.push_back({std::string(query.text(0)), query.integer(1)});
                                return query.unlessFailed(std::move(sites));
                            });
}

}  // namespace varnelo::history
