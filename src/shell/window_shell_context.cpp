/*
 * Turns each shell operation into a closure on the UI queue. The closures hold `this`, so the
 * context must outlive them.
 */
#include "shell/window_shell_context.h"

#include <string>

#include "shell/desktop_window.h"
#include "shell/page_bridge.h"
#include "shell/ui_queue.h"

namespace varnelo::shell {

void WindowShellContext::emitEvent(std::string_view name, const app::EventPayload& payload) {
    // Copies the name, since the caller's view may be gone when this runs.
    queue_.post([this, name = std::string(name), payload] { bridge_.deliver(name, payload); });
}

void WindowShellContext::hideWindow() {
    queue_.post([this] { window_.hide(); });
}

void WindowShellContext::showWindow() {
    queue_.post([this] { window_.show(); });
}

void WindowShellContext::unminimiseWindow() {
    queue_.post([this] { window_.unminimise(); });
}

}  // namespace varnelo::shell
