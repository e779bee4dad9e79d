#include "linux/panel_host/panel_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "linux/glib/line_channel.h"
#include "linux/icons/embedded_icons.h"
#include "linux/panel_host/host_messages.h"
#include "linux/panel_host/panel_window.h"

namespace varnelo::panel_host {
namespace {

// The window's class and name, which the desktop entry names so that docks
// match the window with the application.
constexpr const char* kWindowClass = "varnelo-desktop-server";

int fail(const char* reason) {
    std::fprintf(stderr, "varnelo-panel-host: %s\n", reason);
    return 1;
}

// Whether the program handed this process its end of the channel.
bool hasChannel() {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(kChannelDescriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// Ctrl+C in a terminal reaches the whole process group: the program answers
// it for both (a close request); the host must not end on it.
gboolean ignoreInterrupt(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

int runPanelHost(int argc, char** argv, const HostExtras& extras) {
    // Ends with the program even where the channel's end is never seen.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!hasChannel()) return fail("no channel to the program: varnelo-desktop-server starts this host");
    // Before GTK, which would name the window after this file otherwise.
    g_set_prgname(kWindowClass);
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open display");
    gdk_set_program_class(kWindowClass);
    g_unix_signal_add(SIGINT, ignoreInterrupt, nullptr);
    varnelo_icons_register_resource();

    std::unique_ptr<PanelWindow> window;
    std::optional<glib::LineChannel> channel;
    const auto onLine = [&](std::string_view line) {
        if (!window) {
            if (!line.starts_with(kOpen)) return gtk_main_quit();
            window = std::make_unique<PanelWindow>(
                std::string(line.substr(kOpen.size())),
                WindowHooks{
                    .onCloseRequest = [&] { channel->send(kCloseRequest); },
                    .onWebProcessFailure =
                        [&](const std::string& what) { channel->send(std::string(kWebProcessFailure) + what); },
                });
            if (extras.onViewReady) extras.onViewReady(window->view());
            window->load();
        } else if (line == kShow) {
            window->show();
        } else if (line == kHide) {
            window->hide();
        } else if (line == kUnminimise) {
            window->unminimise();
        }
    };
    channel.emplace(kChannelDescriptor, glib::LineChannel::Handlers{.onLine = onLine, .onEnd = gtk_main_quit});
    gtk_main();
    return 0;
}

}  // namespace varnelo::panel_host
