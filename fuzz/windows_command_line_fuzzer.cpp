// Windows argument quoting: whatever the arguments (NUL bytes separate them in
// the input), the command line built from them splits back into exactly them
// by the Windows rules; and a command line split, quoted and split again
// gives the same arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/command_line_windows.h"
#include "require.h"

namespace varnelo::fuzz {
namespace {

std::string describe(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& argument : arguments) out += "  " + shown(argument) + "\n";
    return out;
}

void checkRoundTrip(const std::vector<std::string>& arguments) {
    const std::string commandLine = platform::quoteWindowsCommandLine(arguments);
    const std::vector<std::string> split = platform::splitWindowsCommandLine(commandLine);
    require(split == arguments, "quoting round-trips through the Windows splitting rules", [&] {
        return "arguments:\n" + describe(arguments) + "command line: " + shown(commandLine) + "\nsplit:\n" +
               describe(split);
    });
}

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> arguments;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    checkRoundTrip(arguments);
    checkRoundTrip(varnelo::platform::splitWindowsCommandLine(input));
    return 0;
}
