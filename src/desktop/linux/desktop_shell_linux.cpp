/*
 * Builds the desktop on GTK: the tray icon, one host process each for the panel's and the
 * history's window, and the signal handlers. open starts GTK, makes the Parts that own all of
 * this, and then connects the signals to the hooks kept there. What happens in the tray and the
 * windows goes back to the program through those hooks, and run hands the thread to GTK's loop.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "desktop/command_line.h"
#include "desktop/desktop_shell.h"
#include "desktop/linux/panel_host_process.h"
#include "desktop/window_sizes.h"
#include "linux/glib/ui_queue.h"
#include "linux/icons/embedded_icons.h"
#include "linux/tray/tray.h"
#include "platform/helper_program.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kHostName = "varnelo-panel-host";

// The tray draws nothing with GL, but GTK probes it when it opens a display
// that no GTK program has opened yet, as at login, and keeps Mesa's renderer
// (about 30 MB) loaded for good. GTK takes the setting once, at its start;
// the panel host, started later, gets the environment as it was.
bool initGtkWithoutGl(int& argc, char**& argv) {
    // A GDK_GL that the user has set is left as it is, neither overwritten before GTK starts nor
    // removed after.
    const bool chosen = g_getenv("GDK_GL") != nullptr;
    if (!chosen) g_setenv("GDK_GL", "disable", TRUE);
    const bool opened = gtk_init_check(&argc, &argv);
    if (!chosen) g_unsetenv("GDK_GL");
    return opened;
}

// GLib calls this from the main loop, not inside the signal's own handler, so the hook may do
// ordinary work such as locking or allocating.
gboolean onSignal(gpointer hook) {
    (*static_cast<std::function<void()>*>(hook))();
    // Keeps the source, so that a second Ctrl+C is heard as well.
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The order of the fields matters: hooks is filled first because the tray and both hosts copy from
// it, and queue comes before the hosts, which keep a reference to it and so must be destroyed
// first. The callbacks capture this, so a Parts must stay at one address; DesktopShell holds it by
// pointer.
struct DesktopShell::Parts {
    Parts(ShellHooks shellHooks, const std::string& panelHost)
        : hooks(std::move(shellHooks)),
          tray({.openControlPanel = hooks.openControlPanel,
                .openHistory = [this] { history.show(); },
                .quit = hooks.quit}),
          host(PanelHostProcess::Kind::Panel, panelHost, queue,
               {
                   .newUrl = hooks.newPanelUrl,
                   .onCloseRequest = hooks.closeRequest,
                   .openingSize = {},
                   .onClosed = {},
                   .onWebProcessFailure = [this](const std::string& what) { reportWebProcess(what); },
                   .onHostFailure =
                       [this](const std::string& what) {
                           // The text from the host completes the sentence: "ended unexpectedly
                           // (exit status 1)" gives "The control panel's window ended unexpectedly
                           // (exit status 1); the next Open Control Panel starts it again".
                           hooks.reportError("The control panel's window " + what +
                                             "; the next Open Control Panel starts it again");
                       },
               }),
          history(PanelHostProcess::Kind::History, panelHost, queue,
                  {
                      .newUrl = hooks.newHistoryUrl,
                      .onCloseRequest = [] {},
                      .openingSize = [this] { return openingHistorySize(sizesPath); },
                      .onClosed =
                          [this](WindowSize size) {
                              // The window is closed by now, so a size that cannot be stored is
                              // only reported.
                              if (const auto kept = keepHistorySize(sizesPath, size); !kept) {
                                  hooks.reportError("The download history's size is not kept: " + kept.error().message);
                              }
                          },
                      .onWebProcessFailure = [this](const std::string& what) { reportWebProcess(what); },
                      .onHostFailure =
                          [this](const std::string& what) {
                              hooks.reportError("The download history's window " + what +
                                                "; the next Download History starts it again");
                          },
                  }) {}

    void reportWebProcess(const std::string& what) {
        hooks.reportError("The page's web process " + what + "; loading it again");
    }

    ShellHooks hooks;
    const std::string sizesPath = windowSizesPath();
    // Before the windows: the icon may show while a page still loads.
    tray::Tray tray;
    glib::UiQueue queue;
    PanelHostProcess host;
    PanelHostProcess history;
};

Result<std::unique_ptr<DesktopShell>> DesktopShell::open(int& argc, char**& argv, const page::PageFiles&,
                                                         ShellHooks hooks, const std::string& panelHost) {
    // Before GTK, which would name the program after its file otherwise.
    g_set_prgname(kProgramName);
    if (!initGtkWithoutGl(argc, argv)) {
        // getenv gives null when DISPLAY is not set, and a string must not be built from null; the
        // message then ends after the colon.
        const char* display = std::getenv("DISPLAY");
        return Failure{std::string("cannot open display: ") + (display != nullptr ? display : "")};
    }
    varnelo_icons_register_resource();
    const std::string host = panelHost.empty() ? platform::helperProgram(kHostName) : panelHost;
    // The constructor is private, so make_unique cannot call it.
    std::unique_ptr<DesktopShell> shell(new DesktopShell(std::make_unique<Parts>(std::move(hooks), host)));
    // Ctrl+C is a close request; the session's end, a quit.
    ShellHooks& kept = shell->parts_->hooks;
    // Each source keeps the address of a function inside Parts. Moving the shell's pointer to the
    // caller leaves that address valid, but the shell must outlive the loop that runs these
    // handlers.
    g_unix_signal_add(SIGINT, onSignal, &kept.closeRequest);
    g_unix_signal_add(SIGTERM, onSignal, &kept.quit);
    g_unix_signal_add(SIGHUP, onSignal, &kept.quit);
    return shell;
}

DesktopShell::DesktopShell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defaulted here because the unique_ptr needs the complete Parts to delete it, and the header only
// declares it.
DesktopShell::~DesktopShell() = default;

PanelHost& DesktopShell::panel() { return parts_->host; }

void DesktopShell::openControlPanel() { parts_->hooks.openControlPanel(); }

void DesktopShell::openHistory() { parts_->history.show(); }

void DesktopShell::chooseFolder(std::function<void(std::optional<std::string>)> chosen) {
    // The history's host takes one dialog at a time: with no host running, or a dialog still
    // unanswered, chosen is called with nothing.
    parts_->history.chooseFolder(std::move(chosen));
}

// Returns only after a call of gtk_main_quit.
void DesktopShell::run() { gtk_main(); }

}  // namespace varnelo::desktop
