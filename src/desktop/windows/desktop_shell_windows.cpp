#include <windows.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string_view>
#include <thread>

#include "desktop/desktop_shell.h"
#include "desktop/windows/folder_dialog.h"
#include "desktop/windows/panel_window.h"
#include "desktop/windows/tray_window.h"
#include "platform/windows/utf16.h"

namespace varnelo::desktop {
namespace {

// A page's own title, which its browser window carries.
std::wstring pageTitle(const page::PageFiles& files, std::string_view path, const wchar_t* fallback) {
    const auto index = files.open(path);
    std::match_results<std::string_view::const_iterator> title;
    if (index &&
        std::regex_search(index->content.begin(), index->content.end(), title, std::regex("<title>([^<]*)</title>"))) {
        return platform::toUtf16(title[1].str()).value_or(fallback);
    }
    return fallback;
}

constexpr AppWindowLook kPanelLook{"Panel Browser", 600, 500};
// A profile of its own: a launch with a profile that a running browser holds
// is handed over to that browser, which then opens the window as it sees fit.
constexpr AppWindowLook kHistoryLook{
    .profile = "History Browser", .width = 960, .height = 680, .sizeKeptByBrowser = true};

// Opening a window may wait on the browser's start, and the tray's window
// must go on answering meanwhile: it runs on a thread of its own, and a click
// while the same window is still being opened is dropped.
class Opening {
public:
    void run(std::function<void()> open) {
        if (busy_.exchange(true)) return;
        std::thread([this, open = std::move(open)] {
            open();
            busy_.store(false);
        }).detach();
    }

private:
    std::atomic<bool> busy_{false};
};

}  // namespace

// The browser's window tells the program nothing: its close and its crash
// are the browser's, so the close and error hooks have nothing to answer.
struct DesktopShell::Parts {
    Parts(ShellHooks shellHooks, const page::PageFiles& page)
        : hooks(std::move(shellHooks)),
          window(pageTitle(page, "/", L""), hooks.newPanelUrl, kPanelLook, appWindowBrowsers),
          history(pageTitle(page, "/history.html", L"Download History"), hooks.newHistoryUrl, kHistoryLook,
                  appWindowBrowsers) {}

    void openControlPanel() {
        openingPanel.run([this] { hooks.openControlPanel(); });
    }
    void openHistory() {
        openingHistory.run([this] { history.show(); });
    }

    ShellHooks hooks;
    // Held as long as the process: a window may be opened again at any time,
    // and the browsers started for them end with the process.
    platform::KillOnCloseJob appWindowBrowsers;
    PanelWindow window;
    PanelWindow history;
    Opening openingPanel;
    Opening openingHistory;
    std::unique_ptr<TrayWindow> tray;
};

Result<std::unique_ptr<DesktopShell>> DesktopShell::open(int&, char**&, const page::PageFiles& page, ShellHooks hooks,
                                                         const std::string&) {
    auto parts = std::make_unique<Parts>(std::move(hooks), page);
    auto created = TrayWindow::create({
        .openControlPanel = [raw = parts.get()] { raw->openControlPanel(); },
        .openHistory = [raw = parts.get()] { raw->openHistory(); },
        .quit = parts->hooks.quit,
    });
    if (!created) return created.error();
    parts->tray = std::move(*created);
    return std::unique_ptr<DesktopShell>(new DesktopShell(std::move(parts)));
}

DesktopShell::DesktopShell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
DesktopShell::~DesktopShell() = default;

PanelHost& DesktopShell::panel() { return parts_->window; }

void DesktopShell::openControlPanel() { parts_->openControlPanel(); }

void DesktopShell::openHistory() { parts_->openHistory(); }

// The history's window is the browser's, which this process cannot own: the
// dialog stands on its own.
void DesktopShell::chooseFolder(std::function<void(std::optional<std::string>)> chosen) {
    desktop::chooseFolder(L"Find Moved Files", std::move(chosen));
}

void DesktopShell::run() { parts_->tray->run(); }

}  // namespace varnelo::desktop
