#pragma once

namespace varnelo::platform {

// Hands the memory that the process has freed back to the system, where the
// allocator keeps it otherwise: after a burst of work (a web engine's host
// ended, the history's index caught up) the program in the tray should be as
// small as before it.
void returnFreedMemory();

}  // namespace varnelo::platform
