#pragma once

#include <chrono>

namespace varnelo::desktop {

// When the history's cache is given back while its window stays open: once
// no history call has run for `idle`. A scroll to the 10,000th row leaves
// some 14 MiB of the index's pages in the cache, which the next call would
// mostly not read again; filling it anew costs reads from the system's file
// cache, a few milliseconds at most. Never while a call runs, and once per
// quiet spell: nothing is given back twice with no call between.
// Not safe from many threads by itself; its owner locks it.
class IdleRelease {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kIdle{3000};

    explicit IdleRelease(std::chrono::milliseconds idle = kIdle) : idle_(idle) {}

    void began();
    void ended(Clock::time_point now);
    // Pages read into the cache outside a call: a catch-up with another
    // program's writes.
    void filled(Clock::time_point now);
    // Whether to give the cache back now; after a yes, no until a call ends.
    bool due(Clock::time_point now);

private:
    std::chrono::milliseconds idle_;
    int running_ = 0;
    bool filled_ = false;  // a call ended since the last release
    Clock::time_point lastEnded_{};
};

}  // namespace varnelo::desktop
