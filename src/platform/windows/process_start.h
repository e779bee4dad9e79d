#pragma once

#include <span>
#include <string>

namespace varnelo::platform {

// Starts `program` with `arguments` (its name first), quoted so that the
// system's splitting gives them back, and lets it go: never waited for. On
// failure GetLastError() tells why.
bool startDetachedProcess(const std::wstring& program, std::span<const std::string> arguments);

}  // namespace varnelo::platform
