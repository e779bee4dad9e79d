#pragma once

#include <string>
#include <system_error>

#include "result/result.h"

namespace varnelo::platform {

// Creates `dir` and every missing folder above it with mode 0700 (the
// XDG rule for folders made on the user's behalf). An existing folder is no
// error. Fails with the system's error.
Result<void, std::error_code> createPrivateDirectories(const std::string& dir);

}  // namespace varnelo::platform
