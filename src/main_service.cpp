// varnelo-service: the record service without window and tray. It serves on
// the configured port until SIGINT or SIGTERM, then stops gracefully.
// `varnelo-service records ...` works on the configured store instead.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/settings_store.h"
#include "command_line/argument_reader.h"
#include "platform/program_arguments.h"
#include "platform/service_process.h"
#include "platform/standard_streams.h"
#include "records_command/records_arguments.h"
#include "records_command/records_command.h"

namespace {

constexpr const char* kUsage =
    "Usage: varnelo-service [--help] [--version]\n"
    "       varnelo-service records <command> [options]\n"
    "\n"
    "Serves the download records of Varnelo Desktop Server over HTTP on the loopback\n"
    "addresses, without window or tray. Settings are read from\n"
    "$XDG_CONFIG_HOME/VarneloDesktopServer/config.json (default ~/.config/...); the log\n"
    "file app.log is written in the working folder. SIGINT or SIGTERM stops it.\n";

namespace command_line = varnelo::command_line;

// No value is declared for the option, so its presence is all that main looks at.
constexpr command_line::Option kOptions[] = {{"--version"}};

enum class Outcome { Running, Signalled, Failed };

// Carries the end of the run from the callbacks to main, which waits for it. The outcome leaves
// Running once and does not change after that.
struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome = Outcome::Running;

    // The first outcome wins: if serving fails and SIGINT follows, the outcome stays Failed and
    // the process exits with 1. The lock is released before the notification so that a woken
    // thread need not wait for it.
    void settle(Outcome value) {
        {
            std::lock_guard lock(mutex);
            if (outcome == Outcome::Running) outcome = value;
        }
        changed.notify_all();
    }

    Outcome wait() {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so an outcome settled before this call is seen
        // too, and a spurious wake-up does not end the wait.
        changed.wait(lock, [this] { return outcome != Outcome::Running; });
        return outcome;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = varnelo::platform::programArguments(argc, argv);
    if (!arguments) {
        varnelo::platform::writeStandardError(fmt::format("varnelo-service: {}\n", arguments.error().message));
        return 2;
    }
    const std::vector<std::string_view> args(arguments->begin(), arguments->end());
    // Taken out before option parsing, because the words that follow belong to the records
    // command: from "records a b" it receives "a b". The settings are read here just for the
    // store's path.
    if (!args.empty() && args.front() == "records") {
        varnelo::app::ServerConfig settings;
        varnelo::app::readSettings(settings);
        return varnelo::records_command::runRecordsCommand(std::span(args).subspan(1), settings.DbPath);
    }
    // The first argument decides.
    if (const auto first = command_line::ArgumentReader(args, kOptions, command_line::Style::Plain).next()) {
        if (first->kind == command_line::Argument::Kind::Help) {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fwrite(varnelo::records_command::kRecordsUsage.data(), 1,
                        varnelo::records_command::kRecordsUsage.size(), stdout);
            return 0;
        }
        if (first->is("--version")) {
            std::puts(VARNELO_VERSION);
            return 0;
        }
        varnelo::platform::writeStandardError(
            fmt::format("varnelo-service: unknown argument '{}'\n\n{}", first->word, kUsage));
        return 2;
    }

    // Static, so the callbacks below can name it without a capture, and declared first because
    // both of them settle it.
    static Ending ending;
    // Registered before the app starts, so that a stop request during startup is kept in the
    // ending and the wait below returns at once.
    varnelo::platform::prepareServiceProcess([] { ending.settle(Outcome::Signalled); });

    static varnelo::app::App app(varnelo::app::AppOptions{
        .serveWhateverSettingsSay = true,
        .onServeFailed = [] { ending.settle(Outcome::Failed); },
    });
    app.startup(nullptr);

    const Outcome outcome = ending.wait();
    // A failed start of serving skips this step and goes straight to shutdown.
    if (outcome == Outcome::Signalled) app.haltHttpService();
    app.shutdown();
    // _Exit does not flush stdio buffers, so pending output has to be written out here.
    std::fflush(stdout);
    // Connections may still be finishing slow requests; they end with
    // the process rather than racing static destruction.
    std::_Exit(outcome == Outcome::Failed ? 1 : 0);
}
