#pragma once

#include <string>

#include "result/result.h"

namespace varnelo::platform {

// Whether the desktop program starts when the user logs in.

// Writes (on) or removes (off) the program's entry for the login. On Linux an
// entry in the user's autostart folder, $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when XDG_CONFIG_HOME is not an absolute path): the
// application menu's desktop entry as installed. On Windows the value
// "Varnelo Desktop Server" of the user's Run key (HKCU, under
// Software\Microsoft\Windows\CurrentVersion\Run), naming this executable.
// Turning it off when it is not there succeeds. Either way the user is told in
// one line: what was done, or why it could not be done.
Result<std::string> setAutostart(bool on);

}  // namespace varnelo::platform
