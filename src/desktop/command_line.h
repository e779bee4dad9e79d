#pragma once

#include "result/result.h"

namespace varnelo::desktop {

// What the user asked varnelo-desktop-server for.
enum class Request {
    Run,          // start, or show the window of the instance already running
    Quit,         // end the running instance, as its tray's Quit does
    PrintHelp,
    PrintVersion,
    EnableAutostart,   // start at login from now on
    DisableAutostart,  // no longer start at login
};

// Fails with what is wrong in the usage.
Result<Request> parseCommandLine(int argc, char** argv);

extern const char* const kUsage;

}  // namespace varnelo::desktop
