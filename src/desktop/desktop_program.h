#pragma once

#include <string>

namespace varnelo::desktop {

// What a test build changes in the program; the shipped program changes
// nothing.
struct ProgramExtras {
    // The panel host to start instead of the installed one.
    std::string panelHost;
};

// The whole of varnelo-desktop-server: the application with its service, the
// tray, the control panel's server and the host that shows it, and the
// one-instance rule. Returns the exit status (the usual ways out end the
// process themselves, with status 0).
int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras = {});

}  // namespace varnelo::desktop
