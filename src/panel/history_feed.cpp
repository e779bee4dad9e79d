/*
 * One background thread asks `changed_` at intervals while there are listeners and tells them when
 * it answers true; with none it sleeps until a subscription or the destructor wakes it.
 */
#include "panel/history_feed.h"

namespace varnelo::panel {

HistoryFeed::HistoryFeed(std::function<bool()> changed) : changed_(std::move(changed)), thread_([this] { watch(); }) {}

HistoryFeed::~HistoryFeed() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::uint64_t HistoryFeed::subscribe(Listener listener) {
    std::uint64_t subscription = 0;
    {
        std::lock_guard lock(mutex_);
        subscription = nextSubscription_++;
        listeners_.emplace(subscription, std::move(listener));
    }
    wake_.notify_all();
    return subscription;
}

// True only when this call removed the last listener; an unknown or already removed number gives
// false.
bool HistoryFeed::unsubscribe(std::uint64_t subscription) {
    std::lock_guard lock(mutex_);
    return listeners_.erase(subscription) == 1 && listeners_.empty();
}

void HistoryFeed::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [this] { return stopping_ || !listeners_.empty(); });
        // Only stopping cuts this wait short, so a new listener's first check comes a full
        // interval later.
        if (wake_.wait_for(lock, kInterval, [this] { return stopping_; })) return;
        if (listeners_.empty()) continue;
        // The store is asked unlocked: a page that subscribes or goes
        // meanwhile does not wait for it.
        lock.unlock();
        const bool changed = changed_();
        lock.lock();
        if (!changed) continue;
        // Called under the lock: once `unsubscribe` returns, that listener is not called again.
        for (const auto& [subscription, listener] : listeners_) listener(kChanged);
    }
}

}  // namespace varnelo::panel
