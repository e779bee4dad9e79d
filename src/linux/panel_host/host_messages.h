#pragma once

#include <string_view>

// The lines that varnelo-desktop-server and the panel host it started send
// each other over the socket the host inherits as descriptor 3. The first
// line is always "open <url>": the page's address with its one-time ticket,
// which is why it travels here and never on a command line, where every user
// of the machine could read it. The channel's end, from either side, ends the
// host.
//
// One executable shows either window. Started with no arguments it is the
// control panel's; with `--history WIDTHxHEIGHT` it is the download history's,
// at that size (the program keeps the size the user left it at).
namespace varnelo::panel_host {

inline constexpr int kChannelDescriptor = 3;

inline constexpr std::string_view kHistoryArgument = "--history";

// From the program.
inline constexpr std::string_view kOpen = "open ";  // followed by the address
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kHide = "hide";
inline constexpr std::string_view kUnminimise = "unminimise";
// The history's host shows the system's folder dialog over its window and
// answers with kFolder or kNoFolder.
inline constexpr std::string_view kChooseFolder = "choose-folder";

// From the host.
inline constexpr std::string_view kCloseRequest = "close";
// The history's window was closed and is gone from the screen; followed by
// its size, "<width> <height>". The program then ends the channel.
inline constexpr std::string_view kClosed = "closed ";
// Followed by what happened: "ended unexpectedly", "stopped responding"...
inline constexpr std::string_view kWebProcessFailure = "web-process ";
// The folder chosen, followed by its path percent-encoded (a name may hold
// a line's end); or none: cancelled, or not a local folder.
inline constexpr std::string_view kFolder = "folder ";
inline constexpr std::string_view kNoFolder = "no-folder";

}  // namespace varnelo::panel_host
