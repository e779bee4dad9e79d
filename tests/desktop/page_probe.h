#pragma once

#include <webkit2/webkit2.h>

#include "app/shell_context.h"

namespace varnelo::testing {

// Lets a whole-program test run script in the page, as the page itself would:
// a client connects to the Unix socket named by VARNELO_PROBE_SOCKET and sends
// one line, the body of an async function; the answer is one line,
// {"value": <the awaited result as JSON>} or {"error": "<text>"}.
// The line "!burst N" instead has one thread emit the "log" events "burst 0"
// to "burst N-1" through the shell context, and answers once they are sent.
// Linked only into the test build of the program.
void startPageProbe(WebKitWebView* view, app::ShellContext& shell);

}  // namespace varnelo::testing
