#include <malloc.h>
#include <signal.h>

#include <thread>

#include "platform/service_process.h"

namespace varnelo::platform {

void prepareServiceProcess(std::function<void()> onStop) {
    // A few serving threads, little memory each: a couple of malloc arenas
    // are plenty.
    mallopt(M_ARENA_MAX, 2);

    // The signals are taken by one waiting thread; every other thread,
    // including those started later, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::thread([stopSignals, onStop = std::move(onStop)] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        onStop();
    }).detach();
}

}  // namespace varnelo::platform
