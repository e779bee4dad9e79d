#include "desktop/download_history.h"

#include <fmt/format.h>

#include "app/app.h"
#include "history/history.h"
#include "history/history_api.h"
#include "platform/free_memory.h"
#include "platform/launcher.h"
#include "thumbnails/thumbnailer.h"

namespace varnelo::desktop {

struct DownloadHistory::Opened {
    std::unique_ptr<history::History> history;
    history::HistoryApi api;
};

DownloadHistory::DownloadHistory(app::App& app, const std::string& thumbnailer,
                                 MovedFilesFinder::ChooseFolder chooseFolder)
    : app_(app),
      launcher_(platform::makeDesktopLauncher()),
      movedFiles_([&app] { return app.GetConfig().DbPath; }, std::move(chooseFolder)),
      thumbnailer_(std::make_unique<thumbnails::Thumbnailer>(
          thumbnailer.empty() ? thumbnails::Thumbnailer::Options{}
                              : thumbnails::Thumbnailer::Options{.worker = thumbnailer})) {}

void DownloadHistory::openInBackground() {
    opener_ = std::thread([this] {
        // The store's file exists once the program's start has opened it.
        app_.waitUntilStarted();
        open();
    });
}

DownloadHistory::~DownloadHistory() {
    if (opener_.joinable()) opener_.join();
    // Its thread answers what still waits, into the map above.
    thumbnailer_.reset();
}

panel::HistorySource DownloadHistory::source() {
    return {
        .answer = [this](std::string_view envelope) { return answer(envelope); },
        .changed = [this] { return changed(); },
        .thumbnail = [this](std::uint64_t id, auto done) { thumbnail(id, std::move(done)); },
        .unwatched = [this] { releaseMemory(); },
    };
}

void DownloadHistory::open() {
    auto history = history::History::open(app_.GetConfig().DbPath);
    std::lock_guard lock(mutex_);
    opening_ = false;
    if (history) {
        // Caught up with what others wrote; until a page looks, the tray
        // keeps no cache of it.
        (*history)->releaseMemory();
        platform::returnFreedMemory();
        history::HistoryApi api(**history, *launcher_, &movedFiles_);
        opened_ = std::make_unique<Opened>(Opened{std::move(*history), api});
    } else {
        failure_ = "The download history could not be opened: " + history.error().message;
    }
    settled_.notify_all();
}

DownloadHistory::Opened* DownloadHistory::opened(std::string& failure) {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return !opening_; });
    if (!opened_ && !failure_.empty()) {
        // Tried again with each call: the store may have been locked, or its
        // folder away, and be back now.
        opening_ = true;
        lock.unlock();
        open();
        lock.lock();
    }
    if (!opened_) failure = failure_;
    return opened_.get();
}

std::string DownloadHistory::answer(std::string_view envelope) {
    std::string failure;
    Opened* open = opened(failure);
    if (open == nullptr) return history::HistoryApi::refuse(envelope, failure);
    {
        std::lock_guard lock(idleMutex_);
        idle_.began();
    }
    auto answered = open->api.answer(envelope);
    std::lock_guard lock(idleMutex_);
    idle_.ended(IdleRelease::Clock::now());
    return answered;
}

DownloadHistory::Opened* DownloadHistory::openedNow() {
    std::lock_guard lock(mutex_);
    return opened_.get();
}

void DownloadHistory::releaseMemory() {
    Opened* open = openedNow();
    if (open == nullptr) return;
    open->history->releaseMemory();
    platform::returnFreedMemory();
}

bool DownloadHistory::changed() {
    std::string failure;
    Opened* open = opened(failure);
    if (open == nullptr) return false;
    // A page's own call may have caught up with another program's write
    // just before: the count tells of it, where this catch-up finds nothing.
    (void)open->history->catchUp();
    const auto changes = open->history->changes();
    if (changes == reported_) {
        releaseIfIdle();
        return false;
    }
    reported_ = changes;
    {
        std::lock_guard lock(idleMutex_);
        idle_.filled(IdleRelease::Clock::now());
    }
    return true;
}

void DownloadHistory::releaseIfIdle() {
    Opened* open = openedNow();
    if (open == nullptr) return;
    {
        std::lock_guard lock(idleMutex_);
        if (!idle_.due(IdleRelease::Clock::now())) return;
        open->history->releaseMemory();
    }
    // Unlocked: handing the freed pages back to the system can take a while,
    // and no call needs to wait for it.
    platform::returnFreedMemory();
}

void DownloadHistory::thumbnail(std::uint64_t id, std::function<void(std::optional<std::string>)> done) {
    // Asked on the panel server's loop, which must not wait for an opening:
    // a page shows thumbnails of records it was given, so the history is open.
    Opened* open = openedNow();
    const auto path = open != nullptr ? open->history->pathOf(static_cast<std::int64_t>(id)) : std::nullopt;
    if (!path) return done(std::nullopt);

    std::uint64_t ticket = 0;
    std::optional<std::uint64_t> dropped;
    std::function<void(std::optional<std::string>)> droppedDone;
    {
        std::lock_guard lock(thumbnailsMutex_);
        ticket = nextTicket_++;
        waiting_.emplace(ticket, std::move(done));
        if (waiting_.size() > kMaxWaitingThumbnails) {
            auto oldest = waiting_.begin();
            dropped = oldest->first;
            droppedDone = std::move(oldest->second);
            waiting_.erase(oldest);
        }
    }
    if (dropped) {
        thumbnailer_->cancel(*dropped);
        droppedDone(std::nullopt);
    }
    thumbnailer_->request(ticket, *path, [this, ticket](Result<std::string> png) {
        thumbnailDone(ticket, png ? std::optional<std::string>(std::move(*png)) : std::nullopt);
    });
}

void DownloadHistory::thumbnailDone(std::uint64_t ticket, std::optional<std::string> png) {
    std::function<void(std::optional<std::string>)> done;
    {
        std::lock_guard lock(thumbnailsMutex_);
        const auto found = waiting_.find(ticket);
        // Dropped meanwhile, and answered then.
        if (found == waiting_.end()) return;
        done = std::move(found->second);
        waiting_.erase(found);
    }
    done(std::move(png));
}

}  // namespace varnelo::desktop
