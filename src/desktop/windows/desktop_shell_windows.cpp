#include <windows.h>

#include <atomic>
#include <regex>
#include <thread>

#include "desktop/desktop_shell.h"
#include "desktop/windows/panel_window.h"
#include "desktop/windows/tray_window.h"
#include "platform/windows/utf16.h"

namespace varnelo::desktop {
namespace {

// The page's own title, which its browser window carries.
std::wstring pageTitle(const page::PageFiles& files) {
    const auto index = files.open("/");
    std::match_results<std::string_view::const_iterator> title;
    if (index &&
        std::regex_search(index->content.begin(), index->content.end(), title, std::regex("<title>([^<]*)</title>"))) {
        return platform::toUtf16(title[1].str()).value_or(L"");
    }
    return L"";
}

}  // namespace

// The browser's window tells the program nothing: its close and its crash
// are the browser's, so the close and error hooks have nothing to answer.
struct DesktopShell::Parts {
    Parts(ShellHooks shellHooks, std::wstring title)
        : hooks(std::move(shellHooks)), window(std::move(title), hooks.newPanelUrl) {}

    // Opening the panel may wait on the browser's start, and the tray's
    // window must go on answering meanwhile: it runs on a thread of its own,
    // and a click while the panel is still being opened is dropped.
    void openControlPanel() {
        if (opening.exchange(true)) return;
        std::thread([this] {
            hooks.openControlPanel();
            opening.store(false);
        }).detach();
    }

    ShellHooks hooks;
    PanelWindow window;
    std::atomic<bool> opening{false};
    std::unique_ptr<TrayWindow> tray;
};

Result<std::unique_ptr<DesktopShell>> DesktopShell::open(int&, char**&, const page::PageFiles& page, ShellHooks hooks,
                                                         const std::string&) {
    auto parts = std::make_unique<Parts>(std::move(hooks), pageTitle(page));
    auto created = TrayWindow::create({
        .openControlPanel = [raw = parts.get()] { raw->openControlPanel(); },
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

void DesktopShell::run() { parts_->tray->run(); }

}  // namespace varnelo::desktop
