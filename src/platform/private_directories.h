#pragma once

#include <string>
#include <system_error>

namespace varnelo::platform {

// Creates `dir` and every missing folder above it with mode 0700 (the
// XDG rule for folders made on the user's behalf). An existing folder is no
// error.
std::error_code createPrivateDirectories(const std::string& dir);

}  // namespace varnelo::platform
