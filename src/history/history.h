#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/history_types.h"
#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store {
class Connection;
}

namespace varnelo::history {

struct HistoryOptions {
    // How long a statement waits for another program's lock: the service's own.
    std::chrono::milliseconds busyTimeout{5000};
    // Rows written per transaction while the index fills: another program's
    // write waits for one batch at most.
    std::size_t batchRows = 2000;
    // Records of the store whose content is compared with the index on a
    // catch-up that new records explain (the whole store is compared when
    // nothing else explains a change, and at open).
    std::size_t sweepRows = 16384;
    // After each write batch, a pause as long as it held the lock, up to
    // this: a writer waiting for the lock (the service naps up to 2 ms
    // between tries) gets it before the next batch.
    std::chrono::microseconds pauseBetweenBatches{3000};
    // Rows a search of three or more characters walks in order before it asks
    // the text index instead: a common text fills a page long before, a rare
    // one is quicker found in the index.
    std::int64_t walkBudget = 8000;
    // Where "now" comes from, for the undo's expiry.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// The download history of one store: an index of `download_records` in
// tables of its own beside it (history_entries, history_sites, the FTS5
// trigram table history_text, history_meta with the layout's version),
// kept by this program alone: the extension, the service and older versions
// write only `download_records`, and catchUp() brings the index up to what
// they wrote. Every call is safe from any thread; calls take turns on one
// connection, but for pathOf, so that thumbnails never wait behind a search,
// and the counts of a search, which each have a connection of their own.
class History {
public:
    // The layout of the index; another number rebuilds it.
    static constexpr int kLayoutVersion = 2;
    // How long a removal can be undone.
    static constexpr std::chrono::seconds kUndoSpan{30};
    static constexpr std::size_t kMaxPageLimit = 500;

    // Opens the store's file (which must exist), creates or rebuilds the
    // index when it is missing or of another layout, and reconciles it.
    static Result<std::unique_ptr<History>, store::StoreError> open(const std::string& path,
                                                                    HistoryOptions options = {});
    ~History();

    // Brings the index up to the store: records added, changed and removed
    // by any program since the last call. Costs one pragma when nothing was
    // written meanwhile; returns at once, finding nothing, while another
    // thread's catch-up compares the whole store (it has added what was new).
    Result<CatchUp, store::StoreError> catchUp();

    // How many times the records were seen to change: catch-ups that found
    // something, and removals and restorations made here. Whoever tells
    // others of changes compares it with what it told last, rather than
    // trusting its own catch-up: the catch-up before any call may be the one
    // that sees another program's write.
    std::uint64_t changes() const { return changes_.load(); }

    // Gives back the memory that the index's pages are cached in, for the
    // times nobody looks at the history: the program in the tray then keeps
    // none of it. The cache fills again as the next queries read.
    void releaseMemory();

    // Newest first (by instant in milliseconds, then larger id; unreadable
    // times last), the `limit` entries after `after`; `next` is set when the
    // page is full.
    Result<Page, store::StoreError> page(const Query& query, const std::optional<Cursor>& after, std::size_t limit);
    Result<Summary, store::StoreError> summary(const Query& query);
    // Most records first (then by name), at most `limit`.
    Result<std::vector<SiteCount>, store::StoreError> sites(std::size_t limit);
    // Those of `ids` whose file is gone (platform::exists); unknown ids are
    // not named.
    Result<std::vector<std::int64_t>, store::StoreError> check(std::span<const std::int64_t> ids);
    // Records whose file is gone, over the whole history.
    Result<std::int64_t, store::StoreError> countMissing();
    // Removes the records (never a file), keeping them in memory for undo.
    Result<Removal, store::StoreError> remove(std::span<const std::int64_t> ids);
    // Restores what remove took under `token`, unless kUndoSpan has passed
    // (then nothing: the token is unknown). A record whose URL was saved
    // again meanwhile is kept as it is now.
    Result<std::optional<Restoration>, store::StoreError> undo(const std::string& token);
    // Removes the records whose file is gone; no undo.
    Result<std::int64_t, store::StoreError> removeMissing();

    // The stored path of record `id`, for the panel's thumbnails; read from
    // the store itself, so it is current even between catch-ups.
    std::optional<std::string> pathOf(std::int64_t id);

    History(const History&) = delete;
    History& operator=(const History&) = delete;

private:
    struct Kept;
    History(std::unique_ptr<store::Connection> main, std::unique_ptr<store::Connection> lookups,
            std::unique_ptr<store::Connection> counts, HistoryOptions options);

    Result<CatchUp, store::StoreError> reconcile(bool wholeStore);

    // Reconciles one at a time; each of their batches takes mutex_ for itself
    // alone, so that the page's calls go on between batches.
    std::mutex reconcileMutex_;
    std::mutex mutex_;  // the main connection and everything below
    HistoryOptions options_;
    std::unique_ptr<store::Connection> main_;
    std::int64_t indexed_ = 0;  // rows of history_entries
    std::int64_t dataVersion_ = -1;
    // The fingerprinter's count of commits that hashed files, as last told
    // of; a count that moved is told at once, then at most once a pause
    // while the fingerprinter goes on.
    static constexpr std::chrono::seconds kHashedPause{5};
    std::int64_t hashedCount_ = 0;
    std::chrono::steady_clock::time_point hashedToldAt_{};
    bool hashedOwed_ = false;
    // When a comparison of the whole store that no new record explains may
    // run again, and whether one is owed meanwhile (reconcile's rule).
    std::chrono::steady_clock::time_point wholeDueAt_{};
    bool wholeOwed_ = false;
    // A catch-up compares the whole store now, which others need not wait for.
    std::atomic<bool> comparing_{false};
    std::int64_t sweepFrom_ = 0;  // where the next partial content sweep starts
    std::vector<std::unique_ptr<Kept>> undoable_;
    std::atomic<std::uint64_t> changes_{0};

    std::mutex lookupMutex_;
    std::unique_ptr<store::Connection> lookups_;

    // The counts of a search have a connection of their own too: counting
    // every match of a common text takes a good part of a second, and the
    // pages of the next keystroke's search must not wait behind it.
    std::mutex countMutex_;
    std::unique_ptr<store::Connection> counts_;
};

}  // namespace varnelo::history
