#pragma once

#include <string_view>

// The lines that varnelo-desktop-server and the panel host it started send
// each other over the socket the host inherits as descriptor 3. The first
// line is always "open <url>": the panel's address with its one-time ticket,
// which is why it travels here and never on a command line, where every user
// of the machine could read it. The channel's end, from either side, ends the
// host.
namespace varnelo::panel_host {

inline constexpr int kChannelDescriptor = 3;

// From the program.
inline constexpr std::string_view kOpen = "open ";  // followed by the address
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kHide = "hide";
inline constexpr std::string_view kUnminimise = "unminimise";

// From the host.
inline constexpr std::string_view kCloseRequest = "close";
// Followed by what happened: "ended unexpectedly", "stopped responding"...
inline constexpr std::string_view kWebProcessFailure = "web-process ";

}  // namespace varnelo::panel_host
