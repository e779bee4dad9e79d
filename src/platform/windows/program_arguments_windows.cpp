#include <windows.h>

#include "platform/program_arguments.h"
#include "platform/windows/command_line_windows.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

Result<std::vector<std::string>> programArguments(int, char**) {
    // The splitting rules turn only on blanks, quotes and backslashes, which
    // UTF-8 keeps as they are, so the converted line splits as the UTF-16
    // one would.
    const auto commandLine = toUtf8(GetCommandLineW());
    if (!commandLine) return Failure{"the command line is not valid Unicode"};
    std::vector<std::string> arguments = splitWindowsCommandLine(*commandLine);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

}  // namespace varnelo::platform
