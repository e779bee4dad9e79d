#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/panel_host.h"
#include "platform/launcher.h"
#include "platform/windows/process_start.h"

namespace varnelo::desktop {

// The browser window that shows the control panel. Microsoft Edge or Google
// Chrome (found through the registry's App Paths) shows it as an app window
// of 600 x 500 with a profile of the program's own under %LocalAppData%; else
// the default browser shows it. The window is found again by the page's
// title. The app window's browser ends when this program ends, however it
// ends; the default browser's tab is the user's browser, and stays.
class PanelWindow final : public PanelHost {
public:
    // `newUrl` gives the address that opens the panel once.
    PanelWindow(std::wstring pageTitle, std::function<std::string()> newUrl);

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
    std::unique_ptr<platform::Launcher> shell_;
    // Held as long as the process: the panel window may be opened again at
    // any time, and the browsers started for it end with the process.
    platform::KillOnCloseJob appWindowBrowsers_;
};

}  // namespace varnelo::desktop
