#include <windows.h>

#include <atomic>
#include <cstdio>

#include "desktop/quit.h"

namespace varnelo::desktop {

void requestQuit() {
    static std::atomic<bool> requested{false};
    if (requested.exchange(true)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 0);
}

}  // namespace varnelo::desktop
