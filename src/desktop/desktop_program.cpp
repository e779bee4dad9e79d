#include "desktop/desktop_program.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "desktop/command_line.h"
#include "desktop/desktop_shell.h"
#include "desktop/download_history.h"
#include "desktop/panel_context.h"
#include "desktop/quit.h"
#include "desktop/single_instance.h"
#include "log/log_output.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "panel/panel_server.h"

namespace varnelo::page {
std::span<const EmbeddedFile> controlPanelFiles();  // the built page (src/desktop/CMakeLists.txt)
}

namespace varnelo::desktop {
namespace {

// Starts the line that says why the desktop program cannot run.
constexpr const char* kShellFailurePrefix = "desktop shell:";

// The program cannot run: one line through the program's log, which at this
// point still writes to standard error.
int failShell(const std::string& reason) {
    log::LogOutput output;
    output.writeProgramLine(std::string(kShellFailurePrefix) + reason, std::source_location::current());
    return 1;
}

SingleInstance::Ask askOfRunningInstance(Request request) {
    switch (request) {
    case Request::Quit: return SingleInstance::Ask::Quit;
    case Request::History: return SingleInstance::Ask::History;
    case Request::RunHidden: return SingleInstance::Ask::Nothing;
    default: return SingleInstance::Ask::Show;
    }
}

}  // namespace

int runDesktopProgram(int argc, char** argv, const ProgramExtras& extras) {
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(parsed)) return *status;
    const Request request = *parsed;

    // Lives as long as the process: request handlers and page calls may still
    // be running when it ends.
    static app::App app;

    // The desktop, once it is there: later launches are heard only from its
    // loop, which runs after it is set.
    static std::atomic<DesktopShell*> desktop{nullptr};
    static SingleInstance instance;
    const auto role =
        instance.claim(askOfRunningInstance(request), {
                                                          .show = [] { app.ShowMe(); },
                                                          .history =
                                                              [] {
                                                                  if (DesktopShell* shell = desktop.load())
                                                                      shell->openHistory();
                                                              },
                                                          .quit = requestQuit,
                                                      });
    if (role && *role == SingleInstance::Role::Forwarded) return 0;
    if (role && *role == SingleInstance::Role::Unreached) {
        std::fprintf(stderr, "%s: another instance runs but does not answer\n", kProgramName);
        return 1;
    }
    if (request == Request::Quit) {
        std::fprintf(stderr, "%s is not running\n", kProgramName);
        return 0;
    }
    // Without the check this instance runs alone.
    if (!role) {
        std::fprintf(stderr, "%s: cannot tell whether another instance runs (%s)\n", kProgramName,
                     role.error().message.c_str());
    }

    const auto files = page::PageFiles::find(page::controlPanelFiles());
    if (!files) return failShell("the embedded page has no index.html");
    static page::PanelModel model([] { return app.GetConfig(); });
    static DownloadHistory history(app, extras.thumbnailer, [](auto chosen) {
        DesktopShell* shell = desktop.load();
        if (shell == nullptr) return chosen(std::nullopt);
        shell->chooseFolder(std::move(chosen));
    });
    auto started = panel::PanelServer::start(page::PageApi(app, model), *files, model, history.source());
    if (!started) return failShell("control panel server: " + started.error().message);
    static const std::unique_ptr<panel::PanelServer> server = std::move(*started);

    auto opened = DesktopShell::open(argc, argv, *files,
                                     {
                                         .newPanelUrl = [] { return server->newPanelUrl(); },
                                         .newHistoryUrl = [] { return server->newHistoryUrl(); },
                                         .openControlPanel = [] { app.ShowMe(); },
                                         .closeRequest = [] { app.HideToTray(); },
                                         .quit = requestQuit,
                                         .reportError = [](const std::string& what) { app.LogError("{}", what); },
                                     },
                                     extras.panelHost);
    if (!opened) return failShell(opened.error().message);
    const std::unique_ptr<DesktopShell>& shell = *opened;
    PanelContext context(model, shell->panel());

    desktop.store(shell.get());

    app.startup(&context);
    history.openInBackground();
    // Asked for the history alone, the program shows only the history.
    if (request == Request::History) {
        shell->openHistory();
    } else if (request != Request::RunHidden) {
        shell->openControlPanel();
    }
    shell->run();
    // The loop runs as long as the process; should it ever end, the stop
    // hook runs and the program quits as the tray's Quit does.
    app.shutdown();
    requestQuit();
    return 0;
}

}  // namespace varnelo::desktop
