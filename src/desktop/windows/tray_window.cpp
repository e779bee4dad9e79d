/*
 * Keeps an icon in the tray and turns what reaches one hidden window into calls of three handlers.
 * create registers the window class and makes the window, and fails if either fails; trouble with
 * the icon or the menu is just reported. run then pumps the messages, procedure finds the object
 * behind the window, and handle picks the action. Icon clicks, menu choices, requests of later
 * launches and the session's end all take this path, on the thread that made the window.
 */
#include "desktop/windows/tray_window.h"

#include <shellapi.h>

#include <cstdio>

#include "desktop/windows/instance_messages.h"
#include "platform/windows/windows_error.h"

namespace varnelo::desktop {
namespace {

// Must differ from kInstanceRequest, WM_APP + 1, which arrives at the same window.
constexpr UINT kIconMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
// These numbers come back in WM_COMMAND's low word. They must differ from each other but need not
// follow the menu's order.
constexpr UINT_PTR kOpenControlPanel = 1;
constexpr UINT_PTR kSeparator = 2;
constexpr UINT_PTR kQuit = 3;
constexpr UINT_PTR kDownloadHistory = 4;
// The application icon of the program's resources (resources.rc.in).
constexpr WORD kIconResource = 1;
constexpr const wchar_t* kTooltip = L"Varnelo Desktop Server - Running";

// Reads GetLastError, so it must be called right after the call that failed.
void reportTrayFailure(const char* what) {
    std::fprintf(stderr, "tray: %s: %s\n", what, platform::windowsErrorMessage(GetLastError()).c_str());
}

}  // namespace

Result<std::unique_ptr<TrayWindow>> TrayWindow::create(Handlers handlers) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    // Later launches look the window up by this class name.
    windowClass.lpszClassName = kInstanceWindowClass;
    if (RegisterClassExW(&windowClass) == 0) {
        return Failure{"cannot register the window class: " + platform::windowsErrorMessage(GetLastError())};
    }
    // The constructor is private, out of make_unique's reach. From here on the object owns what is
    // made, and an early return cleans up through the destructor.
    std::unique_ptr<TrayWindow> tray(new TrayWindow(std::move(handlers)));
    // A top-level window, never shown: only those hear that the task bar was
    // re-created.
    tray->window_ = CreateWindowExW(0, kInstanceWindowClass, L"Varnelo Desktop Server", WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, instance, tray.get());
    if (tray->window_ == nullptr) {
        return Failure{"cannot create the tray's window: " + platform::windowsErrorMessage(GetLastError())};
    }
    tray->taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // The small icon's size for this screen, from the pictures of the ICO.
    tray->icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (tray->icon_ == nullptr) reportTrayFailure("cannot load the icon");
    tray->menu_ = CreatePopupMenu();
    if (tray->menu_ == nullptr || !AppendMenuW(tray->menu_, MF_STRING, kOpenControlPanel, L"Open Control Panel") ||
        !AppendMenuW(tray->menu_, MF_STRING, kDownloadHistory, L"Download History") ||
        !AppendMenuW(tray->menu_, MF_SEPARATOR, kSeparator, nullptr) ||
        !AppendMenuW(tray->menu_, MF_STRING, kQuit, L"Quit")) {
        reportTrayFailure("cannot make the menu");
    }
    if (!tray->addIcon()) reportTrayFailure("cannot add the icon yet");
    return tray;
}

// The icon is known to the shell by window and id, so it is removed while the window still exists.
// DestroyWindow works only on the thread that created the window, and its last messages still pass
// through handle.
TrayWindow::~TrayWindow() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    if (menu_ != nullptr) DestroyMenu(menu_);
    if (icon_ != nullptr) DestroyIcon(icon_);
    if (window_ != nullptr) DestroyWindow(window_);
}

bool TrayWindow::addIcon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    // The structure starts zeroed and the last character is never written, so the text stays
    // terminated even when cut.
    wcsncpy(data.szTip, kTooltip, ARRAYSIZE(data.szTip) - 1);
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void TrayWindow::showMenu() {
    POINT pointer{};
    GetCursorPos(&pointer);
    // In front, so that the menu closes when the user clicks elsewhere.
    SetForegroundWindow(window_);
    // Returns when the menu has closed; the choice arrives separately, as WM_COMMAND. The menu's
    // bottom edge is at the pointer, so it opens upwards.
    TrackPopupMenu(menu_, TPM_BOTTOMALIGN | TPM_LEFTALIGN | TPM_RIGHTBUTTON, pointer.x, pointer.y, 0, window_, nullptr);
    // An empty message that makes the thread turn to its queue again; without it, the menu may
    // vanish at once the next time it is opened.
    PostMessageW(window_, WM_NULL, 0, 0);
}

void TrayWindow::run() {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop, where a plain truth
    // test would go on after an error.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK TrayWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_NCCREATE find no object and get the default handling. window_
    // is set here already because handle passes it to DefWindowProcW while CreateWindowExW has yet
    // to return.
    if (message == WM_NCCREATE) {
        auto* tray = static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        tray->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
    }
    auto* tray = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return tray->handle(message, wParam, lParam);
}

LRESULT TrayWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // The number is known only at run time, so it cannot be a case label. Zero means it is not
    // registered, and is also WM_NULL, which showMenu posts.
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        if (!addIcon()) reportTrayFailure("cannot add the icon again");
        return 0;
    }
    switch (message) {
    case kIconMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) showMenu();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kOpenControlPanel) handlers_.openControlPanel();
        if (LOWORD(wParam) == kDownloadHistory) handlers_.openHistory();
        if (LOWORD(wParam) == kQuit) handlers_.quit();
        return 0;
    case kInstanceRequest:
        if (static_cast<InstanceRequest>(wParam) == InstanceRequest::Show) handlers_.openControlPanel();
        if (static_cast<InstanceRequest>(wParam) == InstanceRequest::History) handlers_.openHistory();
        if (static_cast<InstanceRequest>(wParam) == InstanceRequest::Quit) handlers_.quit();
        return 0;
    // wParam is FALSE when the end of the session was called off; the program then runs on.
    case WM_ENDSESSION:
        // The session ends: as the tray's Quit, before the system ends us.
        if (wParam != FALSE) handlers_.quit();
        return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

}  // namespace varnelo::desktop
