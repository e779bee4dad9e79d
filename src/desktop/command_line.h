#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace varnelo::desktop {

// What the user asked varnelo-desktop-server for.
enum class Request {
    Run,        // start, or show the window of the instance already running
    RunHidden,  // start in the tray with no panel (at login); nothing if one runs
    History,    // open the download history: the running instance's, or start in the tray with it
    Quit,       // end the running instance, as its tray's Quit does
    PrintHelp,
    PrintVersion,
    EnableAutostart,   // start at login from now on
    DisableAutostart,  // no longer start at login
};

// Fails with what is wrong in the usage.
Result<Request> parseCommandLine(int argc, char** argv);
// The same for `words`, the arguments after the program's name (on Windows
// the process's own command line is read, whatever argv holds).
Result<Request> requestOf(const std::vector<std::string_view>& words);

inline constexpr const char* kProgramName = "varnelo-desktop-server";
extern const char* const kUsage;

// Answers what needs no running program: a usage error, --help, --version
// and --autostart end here, with the exit status to end on. For Run,
// RunHidden, History and Quit there is nothing.
std::optional<int> answerWithoutRunning(const Result<Request>& parsed);

}  // namespace varnelo::desktop
