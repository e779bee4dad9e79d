#include <windows.h>

#include <mutex>

#include "platform/service_process.h"

namespace varnelo::platform {
namespace {

std::function<void()> stopRequested;

// Runs on a thread the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    static std::once_flag once;
    std::call_once(once, stopRequested);
    // Answering would let the system end the process (a closing console
    // at once), before the stop is through; the stop ends it instead, well
    // within the few seconds the system waits.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void prepareServiceProcess(std::function<void()> onStop) {
    stopRequested = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace varnelo::platform
