#pragma once

#include <string_view>

namespace varnelo::platform {

// The program's desktop entry, byte for byte the file installed into the
// application menu (compiled in from packaging/linux at build time).
std::string_view desktopEntryText();

}  // namespace varnelo::platform
