#pragma once

#include <functional>

namespace varnelo::platform {

// Readies the headless service's process; call it first, before any other
// thread starts. From then on a stop request calls `onStop` (once, on a
// thread of its own): on Linux SIGINT or SIGTERM; on Windows Ctrl+C,
// Ctrl+Break or the closing of the console. The caller then stops and ends
// the process itself: where the system would end the process as soon as the
// request is answered (a console that closes), it is answered only by the
// end of the process, so the stop is never cut short.
void prepareServiceProcess(std::function<void()> onStop);

}  // namespace varnelo::platform
