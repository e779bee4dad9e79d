#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fingerprint/file_fingerprint.h"
#include "fingerprint/fingerprint_rows.h"
#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store {
class Connection;
}

namespace varnelo::fingerprint {

struct FingerprinterOptions {
    // How long a write waits for another program's lock: the service's own.
    std::chrono::milliseconds busyTimeout{5000};
    // The share of the thread's time spent reading and hashing; it sleeps
    // the rest, so that the disk and the store stay the requests' first.
    double busyShare = 0.5;
    // How often the records are compared with the fingerprints again, for
    // what other programs wrote.
    std::chrono::seconds sweepEvery{300};
    // How often a sweep also compares every fingerprint's size and time with
    // its file's (a stat each), so that a file rewritten in place is hashed
    // again; the first sweep after the start always does.
    std::chrono::seconds verifyEvery{3600};
    std::uint64_t maxHashed = kMaxHashedSize;
    // Tests run at the ordinary priority.
    bool lowerPriority = true;
    // Told what went wrong with the store (the program's log).
    std::function<void(const std::string&)> onProblem;
};

// The service's fingerprinter: a thread of its own, at the lowest priority,
// with a connection of its own, that keeps file_fingerprints up to the
// records. At its start it creates the tables a store lacks, gives every
// record without a fingerprint its size at once (a stat) and every record
// whose file changed in place a new one; then it hashes the pending files,
// newest first, committed in short transactions once a second (a thousand
// files at most): a kill loses at most that much hashing, never anything
// half-written, and a stop commits first. Records just saved (saved()) are
// hashed before the rest, while their files are where the extension put
// them, once the saves pause for a quarter of a second (two at most).
class Fingerprinter {
public:
    // Opens a connection to the store at `path` (which must exist) and starts
    // the thread.
    static Result<std::unique_ptr<Fingerprinter>, store::StoreError> start(const std::string& path,
                                                                           FingerprinterOptions options = {});
    // Stops the thread; a file being hashed is left for the next start.
    ~Fingerprinter();
    // Stops the thread as the destructor does, for a process that ends
    // without destroying what it made: what was hashed is committed, no
    // transaction is left open. saved() is ignored afterwards.
    void stop();

    // Record `id` was just saved with its file at `path`. Safe from any thread.
    void saved(std::uint64_t id, std::string path);

    // Waits until the thread has nothing to do (for tests and benchmarks);
    // whether it came to that within `timeout`.
    bool waitIdle(std::chrono::milliseconds timeout);

    struct Counts {
        std::uint64_t hashed = 0;
        std::uint64_t sizeOnly = 0;
        std::uint64_t unavailable = 0;
        std::uint64_t changed = 0;  // changed while hashed: left pending
        std::uint64_t bytes = 0;    // read and hashed
    };
    Counts counts();

    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

private:
    Fingerprinter(std::unique_ptr<store::Connection> connection, FingerprinterOptions options);
    void run();
    struct Hashed {
        std::uint64_t id;
        std::string path;
        std::optional<StoredFingerprint> row;
    };
    // Hashes one file, paced, into `batch`; false when stopped.
    bool hashOne(std::uint64_t id, const std::string& path, std::vector<Hashed>& batch);
    // Commits what `batch` holds in one transaction.
    void commit(std::vector<Hashed>& batch);
    // Whether `batch` is to be committed now.
    bool due(const std::vector<Hashed>& batch) const;
    // Waits until saves have paused (or the oldest waited long enough);
    // false when stopped.
    bool waitForQuiet();
    void problem(const store::StoreError& error);
    void solved();

    FingerprinterOptions options_;
    std::unique_ptr<store::Connection> connection_;  // the thread's alone

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    std::deque<std::pair<std::uint64_t, std::string>> fresh_;
    std::chrono::steady_clock::time_point lastSaved_{};
    std::chrono::steady_clock::time_point batchStarted_{};
    std::string lastProblem_;  // told once until the store works again
    std::atomic<bool> stop_{false};
    bool idle_ = false;
    Counts counts_;

    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace varnelo::fingerprint
