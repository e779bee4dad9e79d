#pragma once

#include <atomic>
#include <memory>

namespace varnelo::concurrency {

// A value that one thread makes once and many threads then read without a
// lock: nothing until it is published, then the value for good.
template <typename T>
class PublishedOnce {
public:
    void publish(std::unique_ptr<T> value) {
        owner_ = std::move(value);
        published_.store(owner_.get(), std::memory_order_release);
    }
    T* get() const { return published_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<T> owner_;
    std::atomic<T*> published_{nullptr};
};

}  // namespace varnelo::concurrency
