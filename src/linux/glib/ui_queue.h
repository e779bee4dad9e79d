#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace varnelo::glib {

// The one way other threads reach the window: work is run on the UI thread (the
// thread that created the queue and runs the GLib main loop), first in, first
// out. Work posted from the UI thread itself runs at once; whoever posts from
// another thread never waits.
class UiQueue {
public:
    UiQueue();
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    void post(std::function<void()> work);
    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

private:
    // One idle source drains everything queued so far; a new one is added only
    // when the queue goes from empty to not empty, so the order between
    // sources never matters.
    static int drain(void* self);

    const std::thread::id uiThread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    unsigned drainSource_ = 0;
};

}  // namespace varnelo::glib
