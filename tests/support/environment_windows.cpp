#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include "platform/windows/utf16.h"
#include "support/environment.h"

namespace varnelo::testing {
namespace {

std::wstring wide(const std::string& text) { return platform::toUtf16(text).value(); }

// The C runtime keeps a copy of the environment of its own (TZ is read from
// there); _wputenv changes both it and the system's. "NAME=" removes.
void set(const std::string& name, const std::optional<std::string>& value) {
    _wputenv(wide(name + "=" + value.value_or("")).c_str());
}

}  // namespace

const char* const kConfigHomeVariable = "APPDATA";

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const wchar_t* previous = _wgetenv(wide(name_).c_str())) previous_ = platform::toUtf8(previous);
    set(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set(name_, previous_); }

void reloadTimeZone() { _tzset(); }

}  // namespace varnelo::testing
