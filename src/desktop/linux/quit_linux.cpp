#include "desktop/quit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace varnelo::desktop {

void requestQuit() {
    static std::atomic<bool> requested{false};
    if (requested.exchange(true)) return;
    // Lines the program printed must not be lost with the buffer; _exit runs
    // neither atexit handlers nor destructors of objects other threads use.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace varnelo::desktop
