/*
 * Opens files through stdio and measures them with stat, handing errno on as an error code only
 * when opening fails.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_stream.h"

namespace varnelo::platform {

Result<FileStream, std::error_code> openFile(const std::string& path, FileAccess access) {
    // "e": close-on-exec (glibc).
    FileStream stream(std::fopen(path.c_str(), access == FileAccess::Read ? "rbe" : "wbe"));
    if (!stream) return std::error_code(errno, std::system_category());
    return stream;
}

// The kind of file is not checked, so a folder yields a size too.
std::optional<std::uint64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace varnelo::platform
