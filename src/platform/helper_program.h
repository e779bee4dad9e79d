#pragma once

#include <string>
#include <string_view>

namespace varnelo::platform {

// Where one of the program's helper executables is ("varnelo-panel-host",
// "varnelo-thumbnailer"; ".exe" is added on Windows): beside this
// executable, as in a build tree and as the Windows installer puts them;
// else, on Linux, where the package installs them,
// <prefix>/libexec/varnelo-desktop-server/.
std::string helperProgram(std::string_view name);

}  // namespace varnelo::platform
