#include "fingerprint/fingerprinter.h"

#include <algorithm>

#include "fingerprint/fingerprint_rows.h"
#include "platform/file_content.h"
#include "store/connection.h"
#include "store/fingerprint_tables.h"
#include "store/transaction.h"

namespace varnelo::fingerprint {

namespace {

using Clock = std::chrono::steady_clock;

// Pending records read at a time; a record saved meanwhile goes first.
constexpr std::size_t kPendingBatch = 16;
// After a burst of work, the next sweep comes at most this much later: it
// finds what a file that changed while it was hashed left pending.
constexpr std::chrono::seconds kSweepAfterWork{10};
// A store that failed is tried again after this.
constexpr std::chrono::seconds kRetryAfterProblem{5};
// Files just saved are hashed once the saves pause this long (the service's
// own writes, a burst of downloads, go first), or once the oldest has waited
// kLongestWait.
constexpr std::chrono::milliseconds kQuiet{250};
constexpr std::chrono::milliseconds kLongestWait{2000};
// Fingerprints hashed within this span of the first go into one commit. Each
// commit shuts the service's lookups out for a moment (they then wait on the
// store's thread): measured on 50,000 files, a commit every tenth of a second
// halved /check's throughput, one a second left it as it was idle
// (bench/RESULTS.md). A kill loses what was hashed since the last commit,
// never anything half-written.
constexpr std::chrono::milliseconds kBatchSpan{1000};
constexpr std::size_t kBatchFiles = 1000;

}  // namespace

Result<std::unique_ptr<Fingerprinter>, store::StoreError> Fingerprinter::start(const std::string& path,
                                                                               FingerprinterOptions options) {
    auto connection = store::Connection::open(path, options.busyTimeout);
    if (!connection) return connection.error();
    // Before the service answers its first /check, so that what it drops is kept.
    if (auto tables = store::ensureFingerprintTables(**connection); !tables) return tables.error();
    return std::unique_ptr<Fingerprinter>(new Fingerprinter(std::move(*connection), std::move(options)));
}

Fingerprinter::Fingerprinter(std::unique_ptr<store::Connection> connection, FingerprinterOptions options)
    : options_(std::move(options)), connection_(std::move(connection)), thread_([this] { run(); }) {}

Fingerprinter::~Fingerprinter() { stop(); }

void Fingerprinter::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Fingerprinter::saved(std::uint64_t id, std::string path) {
    {
        std::lock_guard lock(mutex_);
        if (stop_.load()) return;
        fresh_.emplace_back(id, std::move(path));
        lastSaved_ = Clock::now();
    }
    wake_.notify_one();
}

bool Fingerprinter::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, timeout, [this] { return idle_ && fresh_.empty(); });
}

Fingerprinter::Counts Fingerprinter::counts() {
    std::lock_guard lock(mutex_);
    return counts_;
}

void Fingerprinter::problem(const store::StoreError& error) {
    if (error.message == lastProblem_) return;
    lastProblem_ = error.message;
    if (options_.onProblem) options_.onProblem("Fingerprints: " + error.message);
}

void Fingerprinter::solved() { lastProblem_.clear(); }

bool Fingerprinter::due(const std::vector<Hashed>& batch) const {
    return !batch.empty() && (batch.size() >= kBatchFiles || Clock::now() - batchStarted_ >= kBatchSpan);
}

void Fingerprinter::commit(std::vector<Hashed>& batch) {
    if (batch.empty()) return;
    const auto written = [&]() -> Result<void, store::StoreError> {
        auto transaction = store::Transaction::begin(*connection_, store::Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        bool anyHashed = false;
        for (const auto& hashed : batch) {
            if (!hashed.row) continue;
            if (auto stored = storeFingerprint(*connection_, hashed.id, hashed.path, *hashed.row); !stored) {
                return stored.error();
            }
            anyHashed = anyHashed || hashed.row->state == store::FingerprintState::Hashed;
        }
        // Readers that show what is duplicate look for this.
        if (anyHashed) {
            if (auto noted = store::noteHashed(*connection_); !noted) return noted.error();
        }
        return transaction->commit();
    }();
    // What could not be written stays pending, found again by a sweep.
    if (written) {
        solved();
    } else {
        problem(written.error());
    }
    batch.clear();
}

bool Fingerprinter::waitForQuiet() {
    std::unique_lock lock(mutex_);
    const auto since = Clock::now();
    while (!stop_.load()) {
        const auto now = Clock::now();
        const auto until = std::min(lastSaved_ + kQuiet, since + kLongestWait);
        if (now >= until) return true;
        wake_.wait_until(lock, until, [this] { return stop_.load(); });
    }
    return false;
}

bool Fingerprinter::hashOne(std::uint64_t id, const std::string& path, std::vector<Hashed>& batch) {
    const auto began = Clock::now();
    std::uint64_t bytes = 0;
    const auto found = fingerprintFile(path, options_.maxHashed, [&](std::size_t n) {
        bytes += n;
        return !stop_.load();
    });
    if (!found && found.error() == FingerprintFailure::Stopped) return false;
    if (batch.empty()) batchStarted_ = began;
    batch.push_back({id, path, rowOf(found)});
    {
        std::lock_guard lock(mutex_);
        counts_.bytes += bytes;
        if (found) {
            ++(found->hash ? counts_.hashed : counts_.sizeOnly);
        } else if (found.error() == FingerprintFailure::Changed) {
            ++counts_.changed;
        } else {
            ++counts_.unavailable;
        }
    }
    if (due(batch)) commit(batch);
    // Paced: asleep for as long as the share of idle time asks.
    const auto spent = Clock::now() - began;
    const double share = std::clamp(options_.busyShare, 0.01, 1.0);
    const auto rest = std::chrono::duration_cast<Clock::duration>(spent * ((1.0 - share) / share));
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, rest, [this] { return stop_.load(); });
    return !stop_.load();
}

void Fingerprinter::run() {
    if (options_.lowerPriority) platform::lowerThisThreadPriority();
    // The first sweep compares every fingerprint with its file: what changed
    // while the service was not running is hashed again.
    bool verify = true;
    auto nextSweep = Clock::now();
    auto nextVerify = nextSweep + options_.verifyEvery;
    while (!stop_.load()) {
        if (Clock::now() >= nextVerify) {
            // With the next sweep, which comes at most sweepEvery later.
            verify = true;
            nextVerify = Clock::now() + options_.verifyEvery;
        }
        if (Clock::now() >= nextSweep) {
            const SweepOptions sweep{
                .verify = verify, .maxHashed = options_.maxHashed, .stopped = [this] { return stop_.load(); }};
            if (auto swept = sweepFingerprints(*connection_, sweep); !swept) {
                problem(swept.error());
                nextSweep = Clock::now() + kRetryAfterProblem;
            } else {
                verify = false;
                nextSweep = Clock::now() + options_.sweepEvery;
            }
        }
        bool worked = false;
        std::uint64_t below = UINT64_MAX;
        std::vector<Hashed> batch;
        for (bool more = true; more && !stop_.load();) {
            bool fresh = false;
            {
                std::lock_guard lock(mutex_);
                fresh = !fresh_.empty();
            }
            if (fresh) {
                commit(batch);
                if (!waitForQuiet()) break;
                std::deque<std::pair<std::uint64_t, std::string>> taken;
                {
                    std::lock_guard lock(mutex_);
                    taken.swap(fresh_);
                }
                for (const auto& [id, path] : taken) {
                    if (!hashOne(id, path, batch)) break;
                }
                // The files saved together are committed together.
                commit(batch);
                worked = true;
                continue;
            }
            auto pending = pendingFiles(*connection_, kPendingBatch, below);
            if (!pending) {
                problem(pending.error());
                break;
            }
            more = !pending->empty();
            for (const auto& file : *pending) {
                below = file.id;
                if (!hashOne(file.id, file.path, batch)) break;
                worked = true;
                std::lock_guard lock(mutex_);
                if (!fresh_.empty()) break;
            }
        }
        // A stop commits what was hashed: the next start need not read it again.
        commit(batch);
        if (stop_.load()) return;
        if (worked) nextSweep = std::min(nextSweep, Clock::now() + kSweepAfterWork);

        std::unique_lock lock(mutex_);
        if (!fresh_.empty()) continue;
        idle_ = true;
        idleChanged_.notify_all();
        wake_.wait_until(lock, nextSweep, [this] { return stop_.load() || !fresh_.empty(); });
        idle_ = false;
    }
}

}  // namespace varnelo::fingerprint
