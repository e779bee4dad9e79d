#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::platform {

// The program's text is UTF-8; Windows calls take UTF-16. Text that is not
// valid in its encoding (a stray byte, an unpaired surrogate) converts to
// nothing rather than to replacement characters: a path so changed could name
// another file.
std::optional<std::wstring> toUtf16(std::string_view utf8);
std::optional<std::string> toUtf8(std::wstring_view utf16);

// A path for a Windows call; nothing when it is not valid UTF-8 or holds a
// NUL, which would end it early and so name another file.
std::optional<std::wstring> toWindowsPath(std::string_view path);

}  // namespace varnelo::platform
