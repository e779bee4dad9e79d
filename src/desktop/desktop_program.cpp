#include "desktop/desktop_program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app.h"
#include "desktop/command_line.h"
#include "desktop/linux/panel_host_process.h"
#include "desktop/linux/single_instance.h"
#include "desktop/panel_context.h"
#include "glib/ui_queue.h"
#include "icons/embedded_icons.h"
#include "log/log_output.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "panel/panel_server.h"
#include "tray/quit_request.h"
#include "tray/tray.h"

namespace varnelo::page {
std::span<const EmbeddedFile> controlPanelFiles();  // the built page (src/desktop/CMakeLists.txt)
}

namespace varnelo::desktop {
namespace {

// Starts the line that says why the desktop program cannot run.
constexpr const char* kShellFailurePrefix = "desktop shell:";
constexpr const char* kHostName = "varnelo-panel-host";

// The shell cannot run: one line through the program's log, which at this
// point still writes to standard error.
int failShell(const std::string& reason) {
    log::LogOutput output;
    output.writeProgramLine(std::string(kShellFailurePrefix) + reason, std::source_location::current());
    return 1;
}

// The panel host beside this executable (a build tree), else where the
// package installs it: <prefix>/libexec/varnelo-desktop-server/.
std::string installedPanelHost() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto folder = self.parent_path();
    const auto beside = folder / kHostName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return folder.parent_path() / "libexec" / kProgramName / kHostName;
}

gboolean onInterrupt(gpointer app) {
    static_cast<app::App*>(app)->HideToTray();  // a close request
    return G_SOURCE_CONTINUE;
}

gboolean onSessionEnd(gpointer) {
    tray::requestQuit();
    return G_SOURCE_CONTINUE;
}

SingleInstance::Ask askOfRunningInstance(Request request) {
    switch (request) {
    case Request::Quit: return SingleInstance::Ask::Quit;
    case Request::RunHidden: return SingleInstance::Ask::Nothing;
    default: return SingleInstance::Ask::Show;
    }
}

}  // namespace

int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras) {
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(parsed)) return *status;
    const Request request = *parsed;

    varnelo_icons_register_resource();
    g_set_prgname(kProgramName);

    // Lives as long as the process: request handlers and page calls may still
    // be running when it ends.
    static app::App app;

    SingleInstance instance;
    const auto role = instance.claim(askOfRunningInstance(request),
                                     {.show = [] { app.ShowMe(); }, .quit = tray::requestQuit});
    if (role && *role == SingleInstance::Role::Forwarded) return 0;
    if (request == Request::Quit) {
        std::fprintf(stderr, "%s is not running\n", kProgramName);
        return 0;
    }
    // Without the check this instance runs alone.
    if (!role) {
        std::fprintf(stderr, "%s: cannot tell whether another instance runs (%s)\n", kProgramName,
                     role.error().message.c_str());
    }

    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        return failShell(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    }
    const auto files = page::PageFiles::find(page::controlPanelFiles());
    if (!files) return failShell("the embedded page has no index.html");
    static page::PanelModel model([] { return app.GetConfig(); });
    auto started = panel::PanelServer::start(page::PageApi(app, model), *files, model);
    if (!started) return failShell("control panel server: " + started.error().message);
    static const std::unique_ptr<panel::PanelServer> server = std::move(*started);

    // Before the panel: the icon may show while the page still loads.
    tray::Tray trayIcon({.openControlPanel = [] { app.ShowMe(); }, .quit = tray::requestQuit});
    glib::UiQueue queue;
    PanelHostProcess host(extras.panelHost.empty() ? installedPanelHost() : extras.panelHost, queue,
                          {
                              .newPanelUrl = [] { return server->newPanelUrl(); },
                              .onCloseRequest = [] { app.HideToTray(); },
                              .onWebProcessFailure =
                                  [](const std::string& what) {
                                      app.LogError("The page's web process {}; loading it again", what);
                                  },
                              .onHostFailure =
                                  [](const std::string& what) {
                                      app.LogError("The control panel's window {}; the next Open Control Panel "
                                                   "starts it again",
                                                   what);
                                  },
                          });
    PanelContext context(model, host);

    g_unix_signal_add(SIGINT, onInterrupt, &app);
    g_unix_signal_add(SIGTERM, onSessionEnd, nullptr);
    g_unix_signal_add(SIGHUP, onSessionEnd, nullptr);

    if (request != Request::RunHidden) host.show();
    std::thread([&context] { app.startup(&context); }).detach();
    gtk_main();
    // The loop runs as long as the process; should it ever end, the stop
    // hook runs and the program quits as the tray's Quit does.
    app.shutdown();
    tray::requestQuit();
    return 0;
}

}  // namespace varnelo::desktop
