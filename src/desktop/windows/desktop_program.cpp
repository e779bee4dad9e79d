#include "desktop/windows/desktop_program.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

#include "app/app.h"
#include "desktop/command_line.h"
#include "desktop/panel_context.h"
#include "desktop/windows/panel_window.h"
#include "desktop/windows/single_instance.h"
#include "desktop/windows/tray_window.h"
#include "log/log_output.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "panel/panel_server.h"
#include "platform/windows/utf16.h"

namespace varnelo::page {
std::span<const EmbeddedFile> controlPanelFiles();  // the built page (src/desktop/CMakeLists.txt)
}

namespace varnelo::desktop {
namespace {

// Starts the line that says why the panel cannot be served.
constexpr const char* kShellFailurePrefix = "control panel server:";

int failShell(const std::string& reason) {
    log::LogOutput output;
    output.writeProgramLine(std::string(kShellFailurePrefix) + reason, std::source_location::current());
    return 1;
}

// The one way out at the user's request: the tray's Quit, `--quit` from
// another launch and the end of the session. The first request ends the
// process at once with status 0: the service is not stopped gracefully and
// nothing is written, so what is on disk stays as it was. A later one (from
// another thread while the first is on its way) does nothing.
void requestQuit() {
    static std::atomic<bool> requested{false};
    if (requested.exchange(true)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 0);
}

// The page's own title, which its browser window carries.
std::wstring pageTitle(const page::PageFiles& files) {
    const auto index = files.open("/");
    std::match_results<std::string_view::const_iterator> title;
    if (index && std::regex_search(index->content.begin(), index->content.end(), title,
                                   std::regex("<title>([^<]*)</title>"))) {
        return platform::toUtf16(title[1].str()).value_or(L"");
    }
    return L"";
}

}  // namespace

int runDesktopProgram(int argc, char** argv) {
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(parsed)) return *status;
    const Request request = *parsed;

    static SingleInstance instance;
    const auto ask = request == Request::Quit        ? SingleInstance::Ask::Quit
                     : request == Request::RunHidden ? SingleInstance::Ask::Nothing
                                                     : SingleInstance::Ask::Show;
    switch (instance.claim(ask)) {
    case SingleInstance::Role::Forwarded: return 0;
    case SingleInstance::Role::Unreached:
        std::fprintf(stderr, "%s: another instance runs but does not answer\n", kProgramName);
        return 1;
    case SingleInstance::Role::Primary: break;
    }
    if (request == Request::Quit) {
        std::fprintf(stderr, "%s is not running\n", kProgramName);
        return 0;
    }

    const auto files = page::PageFiles::find(page::controlPanelFiles());
    if (!files) return failShell("the embedded page has no index.html");

    // Lives as long as the process: request handlers and page calls may still
    // be running when it ends.
    static app::App app;
    static page::PanelModel model([] { return app.GetConfig(); });
    auto started = panel::PanelServer::start(page::PageApi(app, model), *files, model);
    if (!started) return failShell(started.error().message);
    static const std::unique_ptr<panel::PanelServer> server = std::move(*started);
    static PanelWindow window(pageTitle(*files), [] { return server->newPanelUrl(); });
    static PanelContext context(model, window);

    // "Open Control Panel" waits for nothing: a click while the panel is
    // still being opened is dropped.
    static std::atomic<bool> showing{false};
    const auto showMe = [] {
        if (showing.exchange(true)) return;
        std::thread([] {
            app.ShowMe();
            showing.store(false);
        }).detach();
    };
    const auto created = TrayWindow::create({.openControlPanel = showMe, .quit = requestQuit});
    if (!created) return failShell(created.error().message);
    const std::unique_ptr<TrayWindow>& tray = *created;

    app.startup(&context);
    if (request != Request::RunHidden) showMe();
    tray->run();
    // The loop runs as long as the process; should it ever end, the stop
    // hook runs and the program quits as the tray's Quit does.
    app.shutdown();
    requestQuit();
    return 0;
}

}  // namespace varnelo::desktop
