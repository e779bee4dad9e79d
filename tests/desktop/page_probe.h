#pragma once

#include <webkit2/webkit2.h>

namespace varnelo::testing {

// Lets a whole-program test run script in the page, as the page itself would:
// a client connects to the Unix socket named by VARNELO_PROBE_SOCKET and sends
// one line, the body of an async function; the answer is one line,
// {"value": <the awaited result as JSON>} or {"error": "<text>"}. Each host
// started takes the socket over from the one before.
// Linked only into the test build of the panel host.
void startPageProbe(WebKitWebView* view);

}  // namespace varnelo::testing
