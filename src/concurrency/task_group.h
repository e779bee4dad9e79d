/*
 * Runs each body on its own thread and pairs the thread with a flag set once the body returns.
 * spawn joins the threads whose flag is set before it adds another, so it does not wait for
 * running bodies; joinAll does.
 */
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace varnelo::concurrency {

// Background tasks that are joined, never detached: finished ones are reaped
// whenever a new one starts, the rest when the group goes.
class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { joinAll(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void spawn(std::function<void()> body) {
        std::lock_guard lock(mutex_);
        reapFinished();
        // Shared with the thread, so the flag keeps its address while the Task holding it is moved
        // into the list.
        auto done = std::make_shared<std::atomic<bool>>(false);
        tasks_.push_back(Task{std::thread([body = std::move(body), done] {
                                  body();
                                  done->store(true);
                              }),
                              done});
    }

    void joinAll() {
        // Swapped out so the joins run without mutex_: a body that calls spawn meanwhile would
        // otherwise block on it and never finish. Tasks spawned after the swap are not waited for
        // here.
        std::list<Task> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (Task& task : tasks) task.thread.join();
    }

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapFinished() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Task> tasks_;
};

}  // namespace varnelo::concurrency
