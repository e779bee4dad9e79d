#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_stream.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

Result<FileStream, std::error_code> openFile(const std::string& path, FileAccess access) {
    const auto wide = toWindowsPath(path);
    if (!wide) return std::make_error_code(std::errc::invalid_argument);
    const bool reading = access == FileAccess::Read;
    // Others may go on reading, writing, renaming or deleting the file, as
    // on Linux; the handle is not inherited by programs this one starts.
    UniqueHandle file(CreateFileW(wide->c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    // The C runtime's descriptor takes the handle over, and the stream the
    // descriptor: each closes what it was given.
    const int descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), (reading ? _O_RDONLY : 0) | _O_BINARY);
    if (descriptor == -1) return std::error_code(errno, std::generic_category());
    file.release();
    FileStream stream(_fdopen(descriptor, reading ? "rb" : "wb"));
    if (!stream) {
        const std::error_code error(errno, std::generic_category());
        _close(descriptor);
        return error;
    }
    return stream;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    const auto wide = toWindowsPath(path);
    if (!wide) return std::nullopt;
    // Opened with no access asked for, which follows a link to its target.
    const UniqueHandle file(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace varnelo::platform
