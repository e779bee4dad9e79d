#include "platform/path_cleaning.h"
#include "platform/windows/path_windows.h"

namespace varnelo::platform {

std::string cleanPath(std::string_view path) { return cleanWindowsPath(path); }

PathStyle hostPathStyle() { return PathStyle::Windows; }

}  // namespace varnelo::platform
