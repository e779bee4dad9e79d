// varnelo-service: the record service without window and tray. It serves on
// the configured port until SIGINT or SIGTERM, then stops gracefully.
// `varnelo-service records ...` works on the configured store instead.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/settings_store.h"
#include "history/records_arguments.h"
#include "history/records_command.h"
#include "platform/service_process.h"

namespace {

constexpr const char* kUsage =
    "Usage: varnelo-service [--help] [--version]\n"
    "       varnelo-service records <command> [options]\n"
    "\n"
    "Serves the download records of Varnelo Desktop Server over HTTP on the loopback\n"
    "addresses, without window or tray. Settings are read from\n"
    "$XDG_CONFIG_HOME/VarneloDesktopServer/config.json (default ~/.config/...); the log\n"
    "file app.log is written in the working folder. SIGINT or SIGTERM stops it.\n";

enum class Outcome { Running, Signalled, Failed };

struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome = Outcome::Running;

    void settle(Outcome value) {
        {
            std::lock_guard lock(mutex);
            if (outcome == Outcome::Running) outcome = value;
        }
        changed.notify_all();
    }

    Outcome wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return outcome != Outcome::Running; });
        return outcome;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "records") == 0) {
        varnelo::app::ServerConfig settings;
        varnelo::app::readSettings(settings);
        const std::vector<std::string_view> args(argv + 2, argv + argc);
        return varnelo::history::runRecordsCommand(args, settings.DbPath);
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fwrite(varnelo::history::kRecordsUsage.data(), 1, varnelo::history::kRecordsUsage.size(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(VARNELO_VERSION);
            return 0;
        }
        std::fprintf(stderr, "varnelo-service: unknown argument '%s'\n\n%s", argv[i], kUsage);
        return 2;
    }

    static Ending ending;
    varnelo::platform::prepareServiceProcess([] { ending.settle(Outcome::Signalled); });

    static varnelo::app::App app(varnelo::app::AppOptions{
        .serveWhateverSettingsSay = true,
        .onServeFailed = [] { ending.settle(Outcome::Failed); },
    });
    app.startup(nullptr);

    const Outcome outcome = ending.wait();
    if (outcome == Outcome::Signalled) app.haltHttpService();
    app.shutdown();
    std::fflush(stdout);
    // Connections may still be finishing slow requests; they end with
    // the process rather than racing static destruction.
    std::_Exit(outcome == Outcome::Failed ? 1 : 0);
}
