#pragma once

#include <webkit2/webkit2.h>

#include "linux/panel_host/panel_window.h"

namespace varnelo::testing {

// Lets a whole-program test run script in the page, as the page itself would:
// a client connects to the Unix socket named by VARNELO_PROBE_SOCKET and sends
// one line, the body of an async function; the answer is one line,
// {"value": <the awaited result as JSON>} or {"error": "<text>"}. Each host
// started takes the socket over from the one before; the history's window
// has a socket of its own, the same name with "-history" after it.
// Linked only into the test build of the panel host.
void startPageProbe(WebKitWebView* view, panel_host::WindowKind kind);

}  // namespace varnelo::testing
