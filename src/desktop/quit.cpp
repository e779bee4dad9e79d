#include "desktop/quit.h"

#include <atomic>
#include <cstdio>

namespace varnelo::desktop {

void requestQuit() {
    static std::atomic<bool> requested{false};
    if (requested.exchange(true)) return;
    // Lines the program printed must not be lost with the buffer.
    std::fflush(stdout);
    std::fflush(stderr);
    endProcessNow();
}

}  // namespace varnelo::desktop
