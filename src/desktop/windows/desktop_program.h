#pragma once

namespace varnelo::desktop {

// The whole of varnelo-desktop-server on Windows: the tray, the control panel
// served to a browser window, the application behind them and the
// one-instance rule. Returns the exit status (the tray's Quit ends the
// process itself, with status 0).
int runDesktopProgram(int argc, char** argv);

}  // namespace varnelo::desktop
