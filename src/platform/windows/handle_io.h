#pragma once

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace varnelo::platform {

// Writes all of `data` to `handle` with as few writes as it takes (one, but
// for a pipe that takes less at a time). False on failure, with
// GetLastError() telling why.
inline bool writeAll(HANDLE handle, std::string_view data) {
    while (!data.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

// Writes all of `text` to the console `console` as characters, which it
// shows whatever its code page. False on failure, with GetLastError() telling
// why.
inline bool writeConsole(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16384));
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace varnelo::platform
