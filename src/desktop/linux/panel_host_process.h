#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/panel_host.h"
#include "desktop/window_sizes.h"
#include "linux/glib/line_channel.h"
#include "linux/glib/ui_queue.h"

namespace varnelo::desktop {

// A window as a process of its own, varnelo-panel-host, so that the tray
// alone holds no web engine: the control panel's, started when the panel is
// to be shown and ended a grace period after it was hidden, or the download
// history's, started when it is opened and ended as soon as it is closed.
// Each has a PanelHostProcess of its own, and both may run at once. The host
// inherits one end of a socket pair (host_messages.h), over which it gets the
// page's address with its one-time ticket and is told to show and hide; it
// ends when that channel ends, and with this process. A host that ends by
// itself (a crash, a kill) is reported, and the next show starts a new one.
// Everything here runs on the UI thread; the PanelHost calls may come from
// any thread.
class PanelHostProcess final : public PanelHost {
public:
    enum class Kind { Panel, History };

    struct Hooks {
        // The address that opens the page once.
        std::function<std::string()> newUrl;
        // The user closed the panel's window.
        std::function<void()> onCloseRequest;
        // The history's size to open at, and its size when the user closed it.
        std::function<WindowSize()> openingSize;
        std::function<void(WindowSize)> onClosed;
        // The page's web process failed and the host loads the page again.
        std::function<void(const std::string& what)> onWebProcessFailure;
        // The host could not be started, or ended while it should not have.
        std::function<void(const std::string& what)> onHostFailure;
    };

    static constexpr guint kGraceSeconds = 10;

    PanelHostProcess(Kind kind, std::string executable, glib::UiQueue& queue, Hooks hooks);
    ~PanelHostProcess() override;

    void show() override;
    void hide() override;
    void unminimise() override;
    // The history's host shows the system's folder dialog over its window;
    // `chosen` gets the folder, or nothing when the user cancelled, no host
    // runs, a dialog is open already or the host ends first. From any
    // thread; `chosen` comes on the UI thread.
    void chooseFolder(std::function<void(std::optional<std::string>)> chosen);

private:
    struct Running;

    void showNow();
    void start();
    void end();
    void endAfterThisLine();
    void onLine(std::string_view line);
    static gboolean onGraceOver(gpointer self);
    static void onExit(GPid pid, gint status, gpointer self);

    Kind kind_;
    std::string executable_;
    glib::UiQueue& queue_;
    Hooks hooks_;
    std::unique_ptr<Running> running_;  // the host this program talks to, if any
    guint graceTimer_ = 0;
};

}  // namespace varnelo::desktop
