#pragma once

#include <optional>
#include <string>

namespace varnelo::platform {

// The process's environment variable `name` as UTF-8; nothing when it is
// unset, empty or not valid UTF-16.
std::optional<std::string> environmentVariable(const wchar_t* name);

}  // namespace varnelo::platform
