/*
 * Ends the process immediately with exit code 0, running no destructors.
 */
#include <windows.h>

#include "desktop/quit.h"

namespace varnelo::desktop {

void endProcessNow() { TerminateProcess(GetCurrentProcess(), 0); }

}  // namespace varnelo::desktop
