#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "linux/panel_host/panel_window.h"

namespace varnelo::panel_host {

// What a test build adds to the host; the shipped host adds nothing.
struct HostExtras {
    // Called on the UI thread once the web view exists, before the page loads.
    std::function<void(WebKitWebView*, WindowKind)> onViewReady;
};

// The whole of varnelo-panel-host: the control panel's window, or the
// download history's (host_messages.h says which), for as long as the program
// that started it keeps the channel open. Returns the exit status: 0 when the
// channel ends, 1 when the window cannot be made (no display, no channel, no
// address, arguments it does not take).
int runPanelHost(int argc, char** argv, const HostExtras& extras = {});

}  // namespace varnelo::panel_host
