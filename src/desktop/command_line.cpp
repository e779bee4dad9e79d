#include "desktop/command_line.h"

#include <string>
#include <string_view>

namespace varnelo::desktop {

const char* const kUsage =
    "Usage: varnelo-desktop-server [--quit | --autostart on|off | --help | --version]\n"
    "\n"
    "Keeps the local record service of Varnelo Desktop Server for the browser\n"
    "extension and shows its control panel and tray icon. Started again while it\n"
    "runs, it shows the running one's window.\n"
    "\n"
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
    if (option == "--quit") return Request::Quit;
    if (option == "--help" || option == "-h") return Request::PrintHelp;
    if (option == "--version") return Request::PrintVersion;
    return Failure{"unknown argument '" + std::string(option) + "'"};
}

}  // namespace varnelo::desktop
