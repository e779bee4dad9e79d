#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/panel_host.h"
#include "platform/launcher.h"
#include "platform/windows/process_start.h"

namespace varnelo::desktop {

// How a page's app window looks: its size, and the browser profile under
// %LocalAppData%\VarneloDesktopServer that it runs with.
struct AppWindowLook {
    const char* profile;
    int width;
    int height;
    // The user may size the window, and the browser keeps the size it was
    // closed at in the profile, for the app window of that address: the size
    // is asked for only when the profile is new, and never again overrides
    // the user's.
    bool sizeKeptByBrowser = false;
};

// The browser window that shows a page of the program: the control panel, or
// the download history. Microsoft Edge or Google Chrome (found through the
// registry's App Paths) shows it as an app window with a profile of the
// program's own; else the default browser shows it. The window is found
// again by the page's title. The app window's browser is started in
// `browsers`, the job that ends it when this program ends, however it ends;
// the default browser's tab is the user's browser, and stays.
class PanelWindow final : public PanelHost {
public:
    // `newUrl` gives the address that opens the page once.
    PanelWindow(std::wstring pageTitle, std::function<std::string()> newUrl, AppWindowLook look,
                platform::KillOnCloseJob& browsers);

    // Brings the open panel window forward, or opens the panel.
    void show() override;
    // Closes the panel's app window. A tab of the default browser is left
    // alone: closing its window could close the user's other pages.
    void hide() override;
    // Restores the panel window if it is minimised.
    void unminimise() override;

private:
    HWND find(bool appWindowOnly) const;
    void open();

    std::wstring title_;
    std::function<std::string()> newUrl_;
    AppWindowLook look_;
    std::unique_ptr<platform::Launcher> shell_;
    platform::KillOnCloseJob& appWindowBrowsers_;
};

}  // namespace varnelo::desktop
