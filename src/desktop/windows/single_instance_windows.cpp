#include <windows.h>

#include "desktop/single_instance.h"
#include "desktop/windows/instance_messages.h"
#include "platform/windows/unique_handle.h"

namespace varnelo::desktop {
namespace {

// "Local\": one per session, so each user of the machine has their own.
constexpr const wchar_t* kMutexName = L"Local\\VarneloDesktopServer.Instance";
// How long a quit waits for the running one to end: its Quit is immediate,
// this only bounds a hung one.
constexpr DWORD kQuitWaitMs = 10000;

// The running instance's process, to wait for its end.
platform::UniqueHandle processOf(HWND window) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    return platform::UniqueHandle(id == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, id));
}

}  // namespace

struct SingleInstance::Registration {
    platform::UniqueHandle mutex;
};

SingleInstance::SingleInstance() : registration_(std::make_unique<Registration>()) {}
SingleInstance::~SingleInstance() = default;

// The requests of later launches reach the tray's window (TrayWindow), whose
// actions are the handlers'.
Result<SingleInstance::Role> SingleInstance::claim(Ask ask, Handlers) {
    platform::UniqueHandle& mutex = registration_->mutex;
    mutex = platform::UniqueHandle(CreateMutexW(nullptr, FALSE, kMutexName));
    if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) return Role::Primary;
    mutex = platform::UniqueHandle();
    if (ask == Ask::Nothing) return Role::Forwarded;
    const bool quit = ask == Ask::Quit;
    // The running one may still be starting: its window comes a moment
    // after its mutex.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const HWND running = FindWindowW(kInstanceWindowClass, nullptr)) {
            const auto request = quit                  ? InstanceRequest::Quit
                                 : ask == Ask::History ? InstanceRequest::History
                                                       : InstanceRequest::Show;
            // A quit returns once the running one has ended, so that whoever
            // asked (the installer, the uninstaller) may replace its files.
            const platform::UniqueHandle process = quit ? processOf(running) : platform::UniqueHandle();
            if (PostMessageW(running, kInstanceRequest, static_cast<WPARAM>(request), 0)) {
                if (process) WaitForSingleObject(process.get(), kQuitWaitMs);
                return Role::Forwarded;
            }
        }
        Sleep(50);
    }
    return Role::Unreached;
}

}  // namespace varnelo::desktop
