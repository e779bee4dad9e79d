/*
 * Converts strictly between UTF-8 and UTF-16: malformed input gives nullopt, not replacement
 * characters. Each direction asks the system for the length, sizes a string to it and converts
 * into that; toWindowsPath refuses NUL characters first, then uses toUtf16.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

#include <climits>

namespace varnelo::platform {

std::optional<std::wstring> toUtf16(std::string_view utf8) {
    // The system takes an empty text for a failure, and lengths as int.
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(utf8.size());
    // Without a buffer the call only counts: two UTF-8 bytes for one accented letter give 1. As
    // the size is passed, no closing NUL is counted.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> toUtf8(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(utf16.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, narrow.data(), length, nullptr,
                            nullptr) != length) {
        return std::nullopt;
    }
    return narrow;
}

std::optional<std::wstring> toWindowsPath(std::string_view path) {
    // A path handed on through c_str() would end at the NUL and name another file.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return toUtf16(path);
}

}  // namespace varnelo::platform
