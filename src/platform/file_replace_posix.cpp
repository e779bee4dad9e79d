#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "platform/unique_fd.h"

namespace varnelo::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

Result<void, std::error_code> writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, std::error_code> writeAndClose(UniqueFd& fd, std::string_view content) {
    if (::fchmod(fd.get(), 0644) != 0) return lastError();
    if (auto written = writeAll(fd.get(), content); !written) return written;
    if (::fsync(fd.get()) != 0) return lastError();
    // A failed close can be the first report of a failed write.
    if (::close(fd.release()) != 0) return lastError();
    return {};
}

}  // namespace

Result<void, std::error_code> replaceFile(const std::string& path, std::string_view content) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    auto replaced = writeAndClose(fd, content);
    if (replaced && ::rename(temporary.c_str(), path.c_str()) != 0) replaced = lastError();
    if (!replaced) ::unlink(temporary.c_str());
    return replaced;
}

Result<void, std::error_code> createPrivateDirectories(const std::string& dir) {
    // Each folder on the way in turn, from the top, so only the missing ones
    // are made and each gets 0700.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string prefix = dir.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
        if (end == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return lastError();
    if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace varnelo::platform
