#pragma once

#include "app/shell_context.h"
#include "desktop/windows/panel_window.h"
#include "panel/panel_server.h"

namespace varnelo::desktop {

// The shell as App sees it on Windows: events go to the panel's event
// streams, the window is the browser's.
class PanelShellContext final : public app::ShellContext {
public:
    PanelShellContext(panel::PanelServer& server, PanelWindow& window) : server_(server), window_(window) {}

    void emitEvent(std::string_view name, const app::EventPayload& payload) override { server_.emit(name, payload); }
    void hideWindow() override { window_.close(); }
    void showWindow() override { window_.show(); }
    void unminimiseWindow() override { window_.restore(); }

private:
    panel::PanelServer& server_;
    PanelWindow& window_;
};

}  // namespace varnelo::desktop
