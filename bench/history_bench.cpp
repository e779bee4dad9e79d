// Times the download history's index and queries on a store that
// history_bench.py made: the index's first build, catch-ups, pages, searches,
// filters, the summary and the sites; p50 and p95 of each. Prints Markdown
// rows for bench/RESULTS.md.
//
// Usage: history_bench build STORE     (the first build alone, for the lock prober)
//        history_bench fingerprints STORE  (made-up fingerprints for the pages' copies)
//        history_bench queries STORE [RUNS] [released]
//          (released: the index's cache given back before each timed run, as
//          the window's idle pause leaves it)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"
#include "store/connection.h"
#include "store/fingerprint_tables.h"

using namespace varnelo::history;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the times by value, so sorting them here leaves the caller's vector in its own order. At
// least one time is needed: the index below is clamped to size minus one.
void row(const std::string& label, std::vector<double> times, const std::string& result) {
    std::sort(times.begin(), times.end());
    auto at = [&](double share) {
        // Picks one measured time, without interpolating. Of 30 sorted times, the share 0.5 gives
        // index 15 and 0.95 gives 28.5, cut to 28; of 10 times they give 5 and 9.
        return times[std::min(times.size() - 1, static_cast<std::size_t>(share * times.size()))];
    };
    std::printf("| %s | %.2f | %.2f | %s |\n", label.c_str(), at(0.5), at(0.95), result.c_str());
    // Flushed row by row, so a finished case shows at once even when stdout goes to a pipe or a
    // file.
    std::fflush(stdout);
}

// Run before each timed run, untimed, when set.
std::function<void()> beforeEachRun;

// Runs `work` `runs` times (after one run that warms the caches); `work` says what it found.
void measure(const std::string& label, int runs, const std::function<std::string()>& work) {
    // The warm-up run is neither timed nor preceded by beforeEachRun.
    std::string result = work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Stays before the clock is read, so what it costs is left out of the time.
        if (beforeEachRun) beforeEachRun();
        const auto start = Clock::now();
        result = work();
        times.push_back(millisecondsSince(start));
    }
    // The result shown is that of the last run.
    row(label, times, result);
}

// Ends the process, so callers may use a value right after checking it, with no other branch.
// std::exit does not run the destructors of main's local objects.
void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: history_bench build|queries STORE [RUNS]");
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const int runs = argc > 3 ? std::stoi(argv[3]) : 30;

    if (mode == "fingerprints") {
        // As the service would leave them, without reading a file: three in
        // four records hashed (the rest pending); one in ten shares its
        // content with the records 10 and 20 ids away, and one in fifty is
        // one content of 20,000 records (a placeholder image saved over and
        // over, past what a page counts).
        auto connection = varnelo::store::Connection::open(path, std::chrono::milliseconds(5000));
        if (!connection) fail("open: " + connection.error().message);
        if (auto made = varnelo::store::ensureFingerprintTables(**connection); !made) fail(made.error().message);
        // The inner SELECT gives each record a content number, from which size and hash both
        // follow, so records sharing content agree in both. Ids 30, 40 and 50 divide to 1: size
        // 1001 and a hash of fifteen zeros and a 1. Id 57 gets -1, hence size 999. Id 12 gets
        // 1000000012, which no other id has. Pending records, such as id 11, keep a size but have
        // a NULL hash and state 0; multiples of 10 are even, so none of them is pending.
        const char* fill =
            "INSERT OR REPLACE INTO file_fingerprints(record_id, filepath, size, mtime_ns, hash, state)"
            " SELECT id, CAST(filepath AS TEXT), 1000 + content % 1000, 0,"
            "   CASE WHEN id % 4 = 3 THEN NULL ELSE CAST(printf('%016d', content) AS BLOB) END,"
            "   CASE WHEN id % 4 = 3 THEN 0 ELSE 1 END"
            " FROM (SELECT id, filepath, CASE WHEN id % 50 = 7 THEN -1 WHEN id % 10 = 0 THEN id / 30"
            "   ELSE 1000000000 + id END AS content FROM download_records)";
        if (auto filled = (*connection)->run(fill); !filled) fail("fingerprints: " + filled.error().message);
        // SQLite keeps this count per connection, so it is read from the handle that ran the fill,
        // before any other statement.
        std::printf("%d\n", sqlite3_changes((*connection)->handle()));
        return 0;
    }
    if (mode == "build") {
        // The time is taken while the history is still open, so closing it is not counted.
        const auto opening = Clock::now();
        auto opened = History::open(path);
        if (!opened) fail("open: " + opened.error().message);
        std::printf("%.0f\n", millisecondsSince(opening));
        return 0;
    }
    std::printf("| Case | p50 ms | p95 ms | Result |\n|---|---|---|---|\n");
    const auto reopening = Clock::now();
    auto opened = History::open(path);
    if (!opened) fail("reopen: " + opened.error().message);
    std::printf("| open with the index built, the whole store compared (once) | %.0f | | |\n",
                millisecondsSince(reopening));
    History& current = **opened;
    // Reached by position, so RUNS has to be given too. The hook acts inside measure; the two
    // catch-up loops below that time themselves do not call it.
    if (argc > 4 && std::string(argv[4]) == "released") beforeEachRun = [&current] { current.releaseMemory(); };

    // A second connection does the writing, so catchUp meets changes that did not pass through its
    // own History. It waits up to 5 seconds for a lock.
    sqlite3* other = nullptr;
    sqlite3_open(path.c_str(), &other);
    sqlite3_busy_timeout(other, 5000);
    measure("catch-up, nothing new", runs, [&] {
        auto done = current.catchUp();
        return done ? std::to_string(done->added) + " added" : done.error().message;
    });
    // Carried across the rounds so that no URL or key repeats within this process: the first round
    // writes 1 to 10, the second 11 to 20.
    int serial = 0;
    std::vector<double> times;
    std::string result;
    // Timed by hand because each round needs fresh rows first, written outside the timed part.
    // measure would put them inside it, and add a warm-up round.
    for (int i = 0; i < runs; ++i) {
        sqlite3_exec(other, "BEGIN", nullptr, nullptr, nullptr);
        for (int j = 0; j < 10; ++j) {
            const std::string url = "https://new.site1.example/fresh_" + std::to_string(++serial) + ".jpg";
            const std::string sql =
                "INSERT INTO download_records (url, url_md5, filename, filepath, created_at) VALUES ('" + url +
                "', 'md5-" + std::to_string(serial) + "', 'fresh.jpg', '/tmp/fresh.jpg', '2027-01-03 12:00:00+00:00')";
            sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
        }
        // Committed before the clock starts: until then another connection cannot see the ten
        // rows, and afterwards it sees them together.
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        const auto start = Clock::now();
        auto done = current.catchUp();
        times.push_back(millisecondsSince(start));
        result = done ? std::to_string(done->added) + " added, " + std::to_string(done->changed) + " changed"
                      : done.error().message;
    }
    row("catch-up, 10 new records", times, result);
    // The row above got its own copy, so the vector can be reused.
    times.clear();
    // Ten rounds at most, which keeps the seconds to one digit: round 3 sets record 1003 to
    // 12:00:03. Each round touches a different id, from 1000 to 1009. With ten times, the p95
    // shown is the slowest one.
    for (int i = 0; i < std::min(runs, 10); ++i) {
        const std::string sql = "UPDATE download_records SET created_at = '2027-01-03 12:00:0" +
                                std::to_string(i % 10) + "+00:00' WHERE id = " + std::to_string(1000 + i);
        sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
        const auto start = Clock::now();
        auto done = current.catchUp();
        times.push_back(millisecondsSince(start));
        result = done ? std::to_string(done->changed) + " changed" : done.error().message;
    }
    row("catch-up, 1 record changed in place (whole store compared)", times, result);
    // Nothing writes through this connection from here on, so the queries below all run on the
    // rows left by the catch-up rounds.
    sqlite3_close(other);

    // Returns the work for measure to repeat. The query is copied into it, so it does not depend
    // on the argument's lifetime; the history is held by reference and outlives each call. An
    // error becomes the row's result text instead of ending the benchmark.
    auto pageOf = [&](const Query& query) {
        return [&current, query] {
            auto page = current.page(query, std::nullopt, 50);
            return page ? std::to_string(page->entries.size()) + " entries" : page.error().message;
        };
    };
    auto summaryOf = [&](const Query& query) {
        return [&current, query] {
            auto summary = current.summary(query);
            return summary ? std::to_string(summary->records) + " records, " + std::to_string(summary->sites) + " sites"
                           : summary.error().message;
        };
    };
    measure("newest 50", runs, pageOf({}));
    // Written out rather than made with pageOf, since it needs another limit and counts the
    // entries with copies. That count is part of the timed work.
    measure("newest 500 (the largest page)", runs, [&] {
        auto page = current.page({}, std::nullopt, History::kMaxPageLimit);
        if (!page) return page.error().message;
        std::size_t marked = 0;
        for (const auto& entry : page->entries) marked += entry.copies > 0 ? 1 : 0;
        return std::to_string(page->entries.size()) + " entries, " + std::to_string(marked) + " with copies";
    });
    // Fetched once, untimed. Its cursor serves every run below, so each of them asks for the same
    // second page.
    auto first = current.page({}, std::nullopt, 50);
    measure("the next 50 after a cursor", runs, [&] {
        auto page = current.page({}, first->next, 50);
        return page ? std::to_string(page->entries.size()) + " entries" : page.error().message;
    });
    // Pairs a common and a rare term at lengths 1, 2, 3 and 5, then adds longer ones. The second
    // string is just a label for the row; nothing checks it against the store.
    const std::pair<const char*, const char*> terms[] = {
        {"s", "common"},
        {"q", "rare"},
        {"su", "common"},
        {"qu", "rare"},
        {"sun", "common"},
        {"quo", "rare"},
        {"jpg", "every record"},
        {"sunse", "common"},
        {"quokk", "rare"},
        {"sunset_123", "some"},
        {"quokka_777", "none"},
        {"river_777", "few"},
        {"site123.example", "a site"},
    };
    for (const auto& [term, kind] : terms) {
        measure(std::string("text \"") + term + "\" (" + std::to_string(std::string(term).size()) + ", " + kind +
                    "), newest 50",
                runs, pageOf({.text = term}));
    }
    for (const auto& [term, kind] : terms) {
        // Leaves out the four terms of one or two characters, so nine of the thirteen get a
        // summary row.
        if (std::string(term).size() < 3) continue;
        measure(std::string("summary of \"") + term + "\" (" + kind + ")", runs, summaryOf({.text = term}));
    }
    measure("site site17.example, newest 50", runs, pageOf({.site = "site17.example"}));
    measure("site img1.site17.example and text \"sunset\", newest 50", runs,
            pageOf({.text = "sunset", .site = "img1.site17.example"}));
    measure("dates 2025-06-01 to 2025-06-30, newest 50", runs, pageOf({.since = "2025-06-01", .until = "2025-06-30"}));
    measure("dates 2025-06-01 to 2025-06-30 and text \"quokka\", newest 50", runs,
            pageOf({.text = "quokka", .since = "2025-06-01", .until = "2025-06-30"}));
    measure("summary, everything", runs, summaryOf({}));
    measure("summary, site site17.example", runs, summaryOf({.site = "site17.example"}));
    // The same site and dates as in the page cases above, so a summary can be set beside a page of
    // the same records.
    measure("summary, dates 2025-06-01 to 2025-06-30", runs, summaryOf({.since = "2025-06-01", .until = "2025-06-30"}));
    measure("sites, the first 300", runs, [&] {
        auto sites = current.sites(300);
        return sites ? std::to_string(sites->size()) + " sites" : sites.error().message;
    });
    return 0;
}
