/*
 * Turns the program's arguments into one Request, or a Failure with the usage error, and answers
 * the requests that need no running program. parseCommandLine fetches the words and hands them to
 * requestOf, which accepts one option at most. answerWithoutRunning then takes that result and
 * gives an exit status to end on, or nothing when the caller has to go on.
 */
#include "desktop/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/argument_reader.h"
#include "platform/autostart.h"
#include "platform/program_arguments.h"

namespace varnelo::desktop {

const char* const kUsage =
    "Usage: varnelo-desktop-server [--hidden | --history | --quit | --autostart on|off | --help | --version]\n"
    "\n"
    "Keeps the local record service of Varnelo Desktop Server for the browser\n"
    "extension and shows its control panel and tray icon. Started again while it\n"
    "runs, it shows the running one's window.\n"
    "\n"
    "  --hidden            start in the tray without showing the panel\n"
    "  --history           open the download history (starting in the tray\n"
    "                      if the program does not run yet)\n"
    "  --quit              end the running instance, as the tray's Quit does\n"
    "  --autostart on|off  start at login, or no longer\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

namespace {

// --help has no entry: requestOf knows it by the argument's kind, Help, not by its word.
constexpr command_line::Option kOptions[] = {
    {"--hidden"}, {"--history"}, {"--quit"}, {"--autostart", true}, {"--version"}};

}  // namespace

Result<Request> parseCommandLine(int argc, char** argv) {
    const auto arguments = platform::programArguments(argc, argv);
    if (!arguments) return arguments.error();
    // The views point into arguments, which lives until requestOf has returned; a Failure copies
    // the word it quotes, so nothing returned refers to it.
    return requestOf(std::vector<std::string_view>(arguments->begin(), arguments->end()));
}

Result<Request> requestOf(const std::vector<std::string_view>& words) {
    command_line::ArgumentReader reader(words, kOptions, command_line::Style::Plain);
    const auto first = reader.next();
    if (!first) return Request::Run;
    // Comes before the check for a second argument, so that a misuse of --autostart gets its own
    // message.
    if (first->is("--autostart")) {
        // For "--autostart on --hidden" the second next() finds an argument, alone is false, and
        // value matches neither word, so the request fails instead of dropping --hidden.
        const bool alone = first->kind == command_line::Argument::Kind::Option && !reader.next();
        const std::string_view value = alone ? first->value : "";
        if (value == "on") return Request::EnableAutostart;
        if (value == "off") return Request::DisableAutostart;
        return Failure{"--autostart takes one word: on or off"};
    }
    if (reader.next()) return Failure{"one option at most"};
    if (first->kind == command_line::Argument::Kind::Help) return Request::PrintHelp;
    if (first->is("--hidden")) return Request::RunHidden;
    if (first->is("--history")) return Request::History;
    if (first->is("--quit")) return Request::Quit;
    if (first->is("--version")) return Request::PrintVersion;
    return Failure{"unknown argument '" + std::string(first->word) + "'"};
}

std::optional<int> answerWithoutRunning(const Result<Request>& parsed) {
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n\n%s", kProgramName, parsed.error().message.c_str(), kUsage);
        // Status 2 is a usage error, 1 an autostart setting that failed, 0 a request that was
        // answered.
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
    case Request::History:
    case Request::Quit: break;
    }
    // Reached only with a Request in parsed, so the caller may read it without another check.
    return std::nullopt;
}

}  // namespace varnelo::desktop
