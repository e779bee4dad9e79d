#include "desktop/desktop_program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"
#include "desktop/command_line.h"
#include "desktop/single_instance.h"
#include "log/log_output.h"
#include "shell/desktop_window.h"
#include "shell/embedded_resources.h"
#include "shell/page_bridge.h"
#include "shell/page_tree.h"
#include "shell/ui_queue.h"
#include "shell/window_shell_context.h"
#include "tray/quit_request.h"
#include "tray/tray.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kPageBundle = "/app/varnelo/page/";
// Starts the line that says why the window shell cannot run.
constexpr const char* kShellFailurePrefix = "WebKitGTK window shell:";

// The shell cannot run: one line through the program's log, which at this
// point still writes to standard error.
int failShell(const std::string& reason) {
    log::LogOutput output;
    output.writeProgramLine(std::string(kShellFailurePrefix) + reason, std::source_location::current());
    return 1;
}

gboolean onInterrupt(gpointer app) {
    static_cast<app::App*>(app)->HideToTray();  // a close request
    return G_SOURCE_CONTINUE;
}

gboolean onSessionEnd(gpointer) {
    tray::requestQuit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras) {
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(parsed)) return *status;
    const Request request = *parsed;

    varnelo_shell_resources_register_resource();
    varnelo_icons_register_resource();
    varnelo_page_register_resource();
    g_set_prgname(kProgramName);

    // Lives as long as the process: request handlers and page calls may still
    // be running when it ends.
    static app::App app;

    SingleInstance instance;
    const auto role =
        instance.claim(request == Request::Quit, {.show = [] { app.ShowMe(); }, .quit = tray::requestQuit});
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
    // The window's class, which the desktop entry names so that docks match
    // the window with the application.
    gdk_set_program_class(kProgramName);
    const auto page = shell::PageTree::find(kPageBundle);
    if (!page) return failShell("the embedded page has no index.html");

    // Before the window: the icon may show while the page still loads.
    tray::Tray trayIcon({.openControlPanel = [] { app.ShowMe(); }, .quit = tray::requestQuit});
    shell::UiQueue queue;
    shell::DesktopWindow window(*page, {
                                           .onCloseRequest = [] { app.HideToTray(); },
                                           .onWebProcessFailure =
                                               [](const std::string& what) {
                                                   app.LogError("The page's web process {}; loading it again",
                                                                what);
                                               },
                                       });
    shell::PageBridge bridge(window, queue, page::PageApi(app));
    shell::WindowShellContext context(queue, window, bridge);
    if (extras.onShellReady) extras.onShellReady(window.view(), context);

    g_unix_signal_add(SIGINT, onInterrupt, &app);
    g_unix_signal_add(SIGTERM, onSessionEnd, nullptr);
    g_unix_signal_add(SIGHUP, onSessionEnd, nullptr);

    window.load();
    std::thread([&context] { app.startup(&context); }).detach();
    gtk_main();
    // The loop runs as long as the process; should it ever end, the stop
    // hook runs and the program quits as the tray's Quit does.
    app.shutdown();
    tray::requestQuit();
    return 0;
}

}  // namespace varnelo::desktop
