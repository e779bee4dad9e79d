#include <windows.h>

#include <thread>

#include "platform/service_process.h"
#include "platform/windows/unique_handle.h"

namespace varnelo::platform {
namespace {

HANDLE stopRequested = nullptr;

// Runs on a thread the system starts for each console event, outside the C++
// runtime's threads: it only signals the waiting thread below.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    SetEvent(stopRequested);
    // Answering would let the system end the process (a closing console at
    // once) before the stop is through; the stop ends it instead, well
    // within the few seconds the system waits.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void prepareServiceProcess(std::function<void()> onStop) {
    static const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stopRequested = event.get();
    std::thread([onStop = std::move(onStop)] {
        WaitForSingleObject(stopRequested, INFINITE);
        onStop();
        // Parked rather than ended: the stop soon ends the process, and a
        // thread still on its way out then races the system's teardown of
        // it (under Wine the process faults).
        Sleep(INFINITE);
    }).detach();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace varnelo::platform
