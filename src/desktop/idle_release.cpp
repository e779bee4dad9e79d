/*
 * Decides when an owner may give its cache back: began and ended count the running calls, filled
 * restarts the quiet time, and due answers yes once for each filling.
 */
#include "desktop/idle_release.h"

namespace varnelo::desktop {

void IdleRelease::began() { ++running_; }

void IdleRelease::ended(Clock::time_point now) {
    if (running_ > 0) --running_;
    filled(now);
}

void IdleRelease::filled(Clock::time_point now) {
    filled_ = true;
    lastEnded_ = now;
}

bool IdleRelease::due(Clock::time_point now) {
    // With the default 3000 ms, a call that ended at 10.0 s gives no at 12.9 s and yes at 13.0 s.
    if (running_ > 0 || !filled_ || now - lastEnded_ < idle_) return false;
    filled_ = false;
    return true;
}

}  // namespace varnelo::desktop
