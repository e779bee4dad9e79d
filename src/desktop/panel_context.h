#pragma once

#include "app/shell_context.h"
#include "desktop/panel_host.h"
#include "page/panel_model.h"

namespace varnelo::desktop {

// The shell as App sees it: its events change the panel's state, which the
// page shows whenever it is open; the window is the panel host's.
class PanelContext final : public app::ShellContext {
public:
    PanelContext(page::PanelModel& model, PanelHost& host) : model_(model), host_(host) {}

    void emitEvent(std::string_view name, const app::EventPayload& payload) override {
        model_.applyEvent(name, payload);
    }
    void hideWindow() override { host_.hide(); }
    void showWindow() override { host_.show(); }
    void unminimiseWindow() override { host_.unminimise(); }

private:
    page::PanelModel& model_;
    PanelHost& host_;
};

}  // namespace varnelo::desktop
