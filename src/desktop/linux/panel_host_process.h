#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/panel_host.h"
#include "linux/glib/line_channel.h"
#include "linux/glib/ui_queue.h"

namespace varnelo::desktop {

// The panel's window as a process of its own, varnelo-panel-host, started
// when the panel is to be shown and ended a grace period after it was hidden,
// so that the tray alone holds no web engine. The host inherits one end of a
// socket pair (host_messages.h), over which it gets the panel's address with
// its one-time ticket and is told to show and hide; it ends when that channel
// ends, and with this process. A host that ends by itself (a crash, a kill)
// is reported, and the next show starts a new one. Everything here runs on
// the UI thread; the PanelHost calls may come from any thread.
class PanelHostProcess final : public PanelHost {
public:
    struct Hooks {
        // The address that opens the panel once.
        std::function<std::string()> newPanelUrl;
        // The user closed the window.
        std::function<void()> onCloseRequest;
        // The page's web process failed and the host loads the page again.
        std::function<void(const std::string& what)> onWebProcessFailure;
        // The host could not be started, or ended while it should not have.
        std::function<void(const std::string& what)> onHostFailure;
    };

    static constexpr guint kGraceSeconds = 10;

    PanelHostProcess(std::string executable, glib::UiQueue& queue, Hooks hooks);
    ~PanelHostProcess() override;

    void show() override;
    void hide() override;
    void unminimise() override;

private:
    struct Running;

    void showNow();
    void start();
    void end();
    void onLine(std::string_view line);
    static gboolean onGraceOver(gpointer self);
    static void onExit(GPid pid, gint status, gpointer self);

    std::string executable_;
    glib::UiQueue& queue_;
    Hooks hooks_;
    std::unique_ptr<Running> running_;  // the host this program talks to, if any
    guint graceTimer_ = 0;
};

}  // namespace varnelo::desktop
