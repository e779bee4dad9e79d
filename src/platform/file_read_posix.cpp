#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_read.h"
#include "platform/unique_fd.h"

namespace varnelo::platform {

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the
    // caller up; anything but a regular file is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since it was measured.
        if (content.size() > maxBytes) return std::nullopt;
    }
    return content;
}

}  // namespace varnelo::platform
