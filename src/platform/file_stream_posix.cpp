#include <sys/stat.h>

#include <cerrno>

#include "platform/file_stream.h"

namespace varnelo::platform {

FileStream openFile(const std::string& path, FileAccess access, std::error_code& error) {
    // "e": close-on-exec (glibc).
    FileStream stream(std::fopen(path.c_str(), access == FileAccess::Read ? "rbe" : "wbe"));
    error = stream ? std::error_code() : std::error_code(errno, std::system_category());
    return stream;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace varnelo::platform
