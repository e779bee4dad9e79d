#pragma once

#include <string>

#include "result/result.h"

namespace varnelo::platform {

// Whether the desktop program starts when the user logs in.

// Writes (on) or removes (off) the program's entry in the user's autostart
// folder, $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// XDG_CONFIG_HOME is not an absolute path). The entry is the application
// menu's desktop entry as installed. Turning it off when it is not there
// succeeds. Either way the user is told in one line: what was done, or why it
// could not be done.
Result<std::string> setAutostart(bool on);

}  // namespace varnelo::platform
