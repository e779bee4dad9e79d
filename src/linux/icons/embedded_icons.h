#pragma once

// The application icon's pictures, compiled in (src/linux/icons/CMakeLists.txt).
extern "C" void varnelo_icons_register_resource(void);

namespace varnelo::icons {

// Where the registered pictures are: "<size>.png" for each size.
inline constexpr const char* kIconFolder = "/app/varnelo/icons/";

}  // namespace varnelo::icons
