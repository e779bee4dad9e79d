/*
 * Hands work to the UI thread: post queues it under the mutex and schedules drain on the main
 * loop.
 */
#include "linux/glib/ui_queue.h"

#include <glib.h>

namespace varnelo::glib {

UiQueue::UiQueue() : uiThread_(std::this_thread::get_id()) {}

UiQueue::~UiQueue() {
    std::lock_guard lock(mutex_);
    if (drainSource_ != 0) g_source_remove(drainSource_);
}

void UiQueue::post(std::function<void()> work) {
    if (onUiThread()) {
        work();
        return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    if (drainSource_ == 0) drainSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
}

int UiQueue::drain(void* self) {
    auto* queue = static_cast<UiQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        // The id is cleared along with the swap, so a later post adds a new source; the work
        // itself runs unlocked, so posting threads need not wait for it.
        std::lock_guard lock(queue->mutex_);
        batch.swap(queue->pending_);
        queue->drainSource_ = 0;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

}  // namespace varnelo::glib
