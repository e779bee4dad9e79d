/*
 * Checks that work posted to a UiQueue runs on the thread that drives the default GLib main
 * context. A post from that thread runs before post returns, while posts from two other threads
 * wait until the test iterates the context.
 */
#include "linux/glib/ui_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace varnelo::glib {
namespace {

// Iterates without blocking until done holds or ten seconds pass. A timeout is not reported here,
// so callers assert the outcome themselves.
void runUntil(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

TEST(UiQueue, WorkFromTheUiThreadRunsAtOnce) {
    UiQueue queue;
    bool ran = false;
    queue.post([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(UiQueue, WorkFromOtherThreadsRunsOnTheUiThreadInOrderPerThread) {
    UiQueue queue;
    constexpr int kPerThread = 500;
    std::vector<int> seenA, seenB;
    std::vector<std::thread::id> threads;
    auto poster = [&](std::vector<int>& seen) {
        return std::thread([&] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, i] {
                    seen.push_back(i);
                    // Filled without a lock, which relies on the callbacks all running on one
                    // thread.
                    threads.push_back(std::this_thread::get_id());
                });
            }
        });
    };
    std::thread a = poster(seenA);
    std::thread b = poster(seenB);
    a.join();
    b.join();
    runUntil([&] { return seenA.size() + seenB.size() == 2 * kPerThread; });
    ASSERT_EQ(seenA.size(), static_cast<std::size_t>(kPerThread));
    ASSERT_EQ(seenB.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
        EXPECT_EQ(seenA[i], i);
        EXPECT_EQ(seenB[i], i);
    }
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace varnelo::glib
