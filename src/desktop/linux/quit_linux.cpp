/*
 * Ends the process with _exit, which flushes no stdio buffers; requestQuit does that beforehand.
 */
#include <unistd.h>

#include "desktop/quit.h"

namespace varnelo::desktop {

void endProcessNow() { _exit(0); }

}  // namespace varnelo::desktop
