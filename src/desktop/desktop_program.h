#pragma once

#include <string>

namespace varnelo::desktop {

// What a test build changes in the program; the shipped program changes
// nothing.
struct ProgramExtras {
    // The panel host to start instead of the installed one (Linux).
    std::string panelHost;
    // The thumbnail worker to start instead of the installed one.
    std::string thumbnailer;
};

// The whole of varnelo-desktop-server: the application with its service, the
// control panel's server and state, the desktop around them (tray and panel
// host) and the one-instance rule. Returns the exit status (the usual ways out
// end the process themselves, with status 0).
int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras = {});

}  // namespace varnelo::desktop
