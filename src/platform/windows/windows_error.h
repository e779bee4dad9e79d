#pragma once

#include <windows.h>

#include <string>

namespace varnelo::platform {

// The system's own message for a Windows error code, as UTF-8 and without
// the line end the system puts after it: "Access is denied.".
std::string windowsErrorMessage(DWORD code);

}  // namespace varnelo::platform
