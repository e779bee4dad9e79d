#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "platform/unique_fd.h"

namespace varnelo::app {
namespace {

constexpr off_t kMaxSettingsSize = 1024 * 1024;

}  // namespace

std::optional<std::string> readSettingsFile(const std::string& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hold up the
    // start; anything but a regular file is refused below.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSettingsSize) {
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
        if (content.size() > static_cast<std::size_t>(kMaxSettingsSize)) return std::nullopt;
    }
    return content;
}

Result<void, std::error_code> replaceSettingsFile(const std::string& path, const std::string& content) {
    return platform::replaceFile(path, content);
}

}  // namespace varnelo::app
