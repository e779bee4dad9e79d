#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "app/shell_context.h"

namespace varnelo::desktop {

// What a test build adds to the program; the shipped program adds nothing.
struct ProgramExtras {
    // Called on the UI thread once the web view and the shell context exist,
    // before the page loads.
    std::function<void(WebKitWebView*, app::ShellContext&)> onShellReady;
};

// The whole of varnelo-desktop-server: the window with its page and bridge,
// the application behind them and the one-instance rule. Returns the exit
// status (the usual ways out end the process themselves, with status 0).
int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras = {});

}  // namespace varnelo::desktop
