#include "linux/panel_host/panel_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/glib/line_channel.h"
#include "linux/icons/embedded_icons.h"
#include "linux/panel_host/folder_dialog.h"
#include "linux/panel_host/host_messages.h"
#include "linux/panel_host/panel_window.h"
#include "text/percent_encoding.h"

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

struct Choice {
    WindowKind kind = WindowKind::Panel;
    WindowSize size{};
};

// "<width>x<height>", both positive.
std::optional<WindowSize> parseSize(std::string_view text) {
    WindowSize size{};
    const char* end = text.data() + text.size();
    const auto width = std::from_chars(text.data(), end, size.width);
    if (width.ec != std::errc() || width.ptr == end || *width.ptr != 'x') return std::nullopt;
    const auto height = std::from_chars(width.ptr + 1, end, size.height);
    if (height.ec != std::errc() || height.ptr != end || size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

// No arguments: the panel; "--history WIDTHxHEIGHT": the history. GTK has
// taken its own options out by now.
std::optional<Choice> chosenWindow(int argc, char** argv) {
    if (argc == 1) return Choice{};
    if (argc != 3 || argv[1] != kHistoryArgument) return std::nullopt;
    const auto size = parseSize(argv[2]);
    if (!size) return std::nullopt;
    return Choice{WindowKind::History, *size};
}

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
    const auto choice = chosenWindow(argc, argv);
    if (!choice) return fail("unknown arguments: the panel takes none, the history --history WIDTHxHEIGHT");
    varnelo_icons_register_resource();

    std::unique_ptr<PanelWindow> window;
    std::optional<glib::LineChannel> channel;
    // The panel's close is the program's to answer (to the tray); the
    // history's window goes at once, and its host with it once the program
    // has its size.
    const auto onCloseRequest = [&] {
        if (choice->kind == WindowKind::Panel) return channel->send(kCloseRequest);
        window->hide();
        const WindowSize size = window->normalSize();
        channel->send(std::string(kClosed) + std::to_string(size.width) + " " + std::to_string(size.height));
    };
    const auto onLine = [&](std::string_view line) {
        if (!window) {
            if (!line.starts_with(kOpen)) return gtk_main_quit();
            window = std::make_unique<PanelWindow>(
                std::string(line.substr(kOpen.size())), choice->kind, choice->size,
                WindowHooks{
                    .onCloseRequest = onCloseRequest,
                    .onWebProcessFailure =
                        [&](const std::string& what) { channel->send(std::string(kWebProcessFailure) + what); },
                });
            if (extras.onViewReady) extras.onViewReady(window->view(), choice->kind);
            window->load();
        } else if (line == kShow) {
            window->show();
        } else if (line == kHide) {
            window->hide();
        } else if (line == kUnminimise) {
            window->unminimise();
        } else if (line == kChooseFolder) {
            chooseFolder(window->window(), "Find Moved Files", [&](std::optional<std::string> folder) {
                channel->send(folder ? std::string(kFolder) + text::percentEncodePath(*folder)
                                     : std::string(kNoFolder));
            });
        }
    };
    channel.emplace(kChannelDescriptor, glib::LineChannel::Handlers{.onLine = onLine, .onEnd = gtk_main_quit});
    gtk_main();
    return 0;
}

}  // namespace varnelo::panel_host
