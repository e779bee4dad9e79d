#pragma once

#include <optional>
#include <string>

namespace varnelo::platform {

// The full path of this process's executable; none if the system cannot say.
std::optional<std::wstring> ownExecutable();

}  // namespace varnelo::platform
