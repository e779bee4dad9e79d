#include "platform/windows/environment.h"

#include <windows.h>

#include "platform/windows/utf16.h"

namespace varnelo::platform {

std::optional<std::string> environmentVariable(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        // The size asked for includes the closing NUL; what was copied does not.
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            return toUtf8(value);
        }
        value.resize(length);
    }
}

}  // namespace varnelo::platform
