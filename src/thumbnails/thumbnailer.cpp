#include "thumbnails/thumbnailer.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/file_read.h"
#include "thumbnails/worker_protocol.h"

namespace varnelo::thumbnails {

namespace {

using Clock = std::chrono::steady_clock;

// A worker told to end is given this long before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1000};
// A thumbnail of 256 px is some 100 KB; this is far from any.
constexpr std::size_t kMaxThumbnailBytes = 16 << 20;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

Result<std::string> failed(std::string message) { return Failure{std::move(message)}; }

// A callback boundary: what the caller's code throws must not end the thread
// that serves every other request.
void deliver(const Thumbnailer::Done& done, Result<std::string> result) {
    try {
        done(std::move(result));
    } catch (...) {
    }
}

}  // namespace

Thumbnailer::Thumbnailer(Options options) : options_(std::move(options)), thread_([this] { run(); }) {}

Thumbnailer::~Thumbnailer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    worker_.interrupt();
    thread_.join();
}

void Thumbnailer::request(std::uint64_t key, std::string path, Done done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({key, std::move(path), std::move(done)});
    }
    changed_.notify_one();
}

void Thumbnailer::cancel(std::uint64_t key) {
    std::vector<Pending> dropped;  // their callbacks go outside the lock
    std::lock_guard lock(mutex_);
    const auto kept =
        std::stable_partition(queue_.begin(), queue_.end(), [key](const Pending& p) { return p.key != key; });
    std::move(kept, queue_.end(), std::back_inserter(dropped));
    queue_.erase(kept, queue_.end());
    if (workingOn_ == key) workCancelled_ = true;
}

std::vector<std::string> Thumbnailer::workerCommand() const {
    // The worker's own idle end comes later than ours, and only matters if
    // this program is gone without closing its input.
    const auto idleSeconds = std::chrono::ceil<std::chrono::seconds>(options_.idleEnd).count() + 5;
    return {options_.worker, "--idle-seconds", std::to_string(idleSeconds)};
}

void Thumbnailer::run() {
    std::unique_lock lock(mutex_);
    const auto hasWork = [this] { return stopping_ || !queue_.empty(); };
    for (;;) {
        if (!hasWork()) {
            if (worker_.running() && !changed_.wait_for(lock, options_.idleEnd, hasWork)) {
                lock.unlock();
                worker_.finish(kEndGrace);
                lock.lock();
                continue;
            }
            changed_.wait(lock, hasWork);
        }
        if (stopping_) break;
        Pending next = std::move(queue_.back());
        queue_.pop_back();
        workingOn_ = next.key;
        workCancelled_ = false;
        lock.unlock();

        auto result = serve(next.path);

        lock.lock();
        const bool cancelled = workCancelled_;
        workingOn_.reset();
        if (!cancelled) {
            lock.unlock();
            deliver(next.done, std::move(result));
            lock.lock();
        }
    }
    std::vector<Pending> left = std::move(queue_);
    queue_.clear();
    lock.unlock();
    worker_.finish(kEndGrace);
    for (const auto& pending : left) deliver(pending.done, failed("the thumbnailer was stopped"));
}

Result<std::string> Thumbnailer::serve(const std::string& path) {
    // A worker that went while it had nothing to do costs no request.
    if (!worker_.running() || worker_.endedMeanwhile()) {
        if (auto started = worker_.start(workerCommand()); !started) return started.error();
    }
    const std::uint64_t id = ++nextRequestId_;
    if (!worker_.send(writeRequest({id, path}))) {
        return failed(fmt::format("the thumbnail worker ended ({})", worker_.reap(kEndGrace)));
    }
    const auto deadline = Clock::now() + options_.perFileLimit;
    std::string line;
    switch (worker_.readLine(line, deadline)) {
    case WorkerProcess::Read::Line: break;
    case WorkerProcess::Read::TimedOut:
        worker_.kill();
        return failed(fmt::format("no thumbnail within {} ms; the worker was ended", options_.perFileLimit.count()));
    case WorkerProcess::Read::Ended:
        return failed(fmt::format("the thumbnail worker ended ({})", worker_.reap(kEndGrace)));
    case WorkerProcess::Read::Interrupted: worker_.kill(); return failed("the thumbnailer was stopped");
    }
    const auto answer = readAnswer(line);
    if (!answer || answer->id != id) {
        // Whatever it is saying, it is not about this request: a new worker
        // starts clean.
        worker_.kill();
        return failed("the thumbnail worker answered out of turn");
    }
    if (!answer->ok) return failed(fmt::format("{}: {}", reasonWord(answer->reason), answer->text));
    auto png = platform::readRegularFile(answer->thumbnailPath, kMaxThumbnailBytes);
    if (!png || !png->starts_with(kPngSignature)) {
        return failed(fmt::format("cannot read the thumbnail {}", answer->thumbnailPath));
    }
    return Result<std::string>(boost::system::in_place_value, std::move(*png));
}

}  // namespace varnelo::thumbnails
