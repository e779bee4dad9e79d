#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnelo::concurrency {

// A thread of its own for work that may block, kept off the event loops.
// Whatever was queued while it was busy, it takes and handles at once, so the
// handler can share one costly step among the items (one commit for many
// writes). Items queued before the worker goes are still handled.
template <typename Item>
class BatchWorker {
public:
    explicit BatchWorker(std::function<void(std::vector<Item>& batch)> handle)
        : handle_(std::move(handle)), thread_([this] { run(); }) {}

    ~BatchWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }

    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void push(Item item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        changed_.notify_one();
    }

private:
    void run() {
        std::vector<Item> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                batch.swap(queue_);
            }
            handle_(batch);
            batch.clear();
        }
    }

    const std::function<void(std::vector<Item>&)> handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace varnelo::concurrency
