#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/panel_host.h"
#include "page/page_files.h"
#include "result/result.h"

namespace varnelo::desktop {

// What the desktop asks of the program.
struct ShellHooks {
    // The address that opens the panel once, and the download history's.
    std::function<std::string()> newPanelUrl;
    std::function<std::string()> newHistoryUrl;
    // The tray's "Open Control Panel".
    std::function<void()> openControlPanel;
    // The panel's window was closed, or Ctrl+C came: to the tray.
    std::function<void()> closeRequest;
    // The tray's "Quit", the end of the session.
    std::function<void()> quit;
    // Something went wrong with the panel's window, for the log.
    std::function<void(const std::string& what)> reportError;
};

// The desktop around the program, as each system has it: the tray icon with
// its menu, the hosts that show the panel and the download history, and the
// loop that runs them on the main thread. Linux: GTK with the tray library,
// and varnelo-panel-host as each window; Windows: the notification area, and
// a browser's window for each.
class DesktopShell {
public:
    // Fails with why the desktop cannot be reached (no display, no window).
    // `panelHost` names the panel host to start where the system has one.
    static Result<std::unique_ptr<DesktopShell>> open(int& argc, char**& argv, const page::PageFiles& page,
                                                      ShellHooks hooks, const std::string& panelHost);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    PanelHost& panel();
    // As the tray's first entry does, at the program's start.
    void openControlPanel();
    // As the tray's "Download History" does: opens the history's window, or
    // brings it to the front. From the main thread.
    void openHistory();
    // Shows the system's folder dialog over the download history's window
    // and calls `chosen` with the folder picked, or with nothing when the
    // user cancelled or the window is not open. From any thread; `chosen`
    // comes on another.
    void chooseFolder(std::function<void(std::optional<std::string>)> chosen);
    // The main thread's loop, for the rest of the process.
    void run();

    struct Parts;

private:
    explicit DesktopShell(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace varnelo::desktop
