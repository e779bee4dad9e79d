#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnelo::testing {

// Paths in the program's own form, UTF-8 text, on every platform (a Windows
// path converts to and from narrow text through the ANSI code page otherwise).
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace varnelo::testing
