#include "desktop/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace varnelo::desktop {

const char* const kUsage =
    "Usage: varnelo-desktop-server [--hidden | --quit | --autostart on|off | --help | --version]\n"
    "\n"
    "Keeps the local record service of Varnelo Desktop Server for the browser\n"
    "extension and shows its control panel and tray icon. Started again while it\n"
    "runs, it shows the running one's window.\n"
    "\n"
    "  --hidden            start in the tray without showing the panel\n"
    "  --quit              end the running instance, as the tray's Quit does\n"
    "  --autostart on|off  start at login, or no longer\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

Result<Request> parseCommandLine(int argc, char** argv) {
    if (argc <= 1) return Request::Run;
    const std::string_view option = argv[1];
    if (option == "--autostart") {
        const std::string_view value = argc == 3 ? argv[2] : "";
        if (value == "on") return Request::EnableAutostart;
        if (value == "off") return Request::DisableAutostart;
        return Failure{"--autostart takes one word: on or off"};
    }
    if (argc > 2) return Failure{"one option at most"};
    if (option == "--hidden") return Request::RunHidden;
    if (option == "--quit") return Request::Quit;
    if (option == "--help" || option == "-h") return Request::PrintHelp;
    if (option == "--version") return Request::PrintVersion;
    return Failure{"unknown argument '" + std::string(option) + "'"};
}

std::optional<int> answerWithoutRunning(const Result<Request>& parsed) {
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n\n%s", kProgramName, parsed.error().message.c_str(), kUsage);
        return 2;
    }
    switch (*parsed) {
    case Request::PrintHelp: std::fputs(kUsage, stdout); return 0;
    case Request::PrintVersion: std::puts(VARNELO_VERSION); return 0;
    case Request::EnableAutostart:
    case Request::DisableAutostart: {
        // Needs neither display nor session, so it also works from a script.
        const auto done = platform::setAutostart(*parsed == Request::EnableAutostart);
        if (!done) {
            std::fprintf(stderr, "%s: %s\n", kProgramName, done.error().message.c_str());
            return 1;
        }
        std::puts(done->c_str());
        return 0;
    }
    case Request::Run:
    case Request::RunHidden:
    case Request::Quit: break;
    }
    return std::nullopt;
}

}  // namespace varnelo::desktop
