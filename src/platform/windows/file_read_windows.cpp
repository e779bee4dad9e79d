#include <windows.h>

#include "platform/file_read.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
    const auto wide = toWindowsPath(path);
    if (!wide) return std::nullopt;
    // A folder does not open without backup semantics; a pipe or a device
    // ("CON") opens without waiting and is refused by its type.
    const UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        content.append(buffer, n);
        // The file may have grown since it was measured.
        if (content.size() > maxBytes) return std::nullopt;
    }
    return content;
}

}  // namespace varnelo::platform
