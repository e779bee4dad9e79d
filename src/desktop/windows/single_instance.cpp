#include "desktop/windows/single_instance.h"

#include "desktop/windows/instance_messages.h"

namespace varnelo::desktop {
namespace {

// "Local\": one per session, so each user of the machine has their own.
constexpr const wchar_t* kMutexName = L"Local\\VarneloDesktopServer.Instance";

}  // namespace

SingleInstance::Role SingleInstance::claim(bool quit) {
    mutex_ = platform::UniqueHandle(CreateMutexW(nullptr, FALSE, kMutexName));
    if (mutex_ && GetLastError() != ERROR_ALREADY_EXISTS) return Role::Primary;
    mutex_ = platform::UniqueHandle();
    // The running one may still be starting: its window comes a moment
    // after its mutex.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const HWND running = FindWindowW(kInstanceWindowClass, nullptr)) {
            const auto request = quit ? InstanceRequest::Quit : InstanceRequest::Show;
            if (PostMessageW(running, kInstanceRequest, static_cast<WPARAM>(request), 0)) return Role::Forwarded;
        }
        Sleep(50);
    }
    return Role::Unreached;
}

}  // namespace varnelo::desktop
