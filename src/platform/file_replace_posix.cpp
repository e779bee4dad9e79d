/*
 * Fills a mkostemp file beside the target and renames it into place only when writeAndClose
 * reports success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/unique_fd.h"

namespace varnelo::platform {
namespace {

// Call it straight after the failing call, before another one overwrites errno.
std::error_code lastError() { return {errno, std::system_category()}; }

Result<void, std::error_code> writeAndClose(UniqueFd& fd, std::string_view content) {
    // mkostemp creates the file with mode 0600, and fchmod is not subject to the umask.
    if (::fchmod(fd.get(), 0644) != 0) return lastError();
    if (!writeAll(fd.get(), content)) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    // A failed close can be the first report of a failed write.
    if (::close(fd.release()) != 0) return lastError();
    return {};
}

}  // namespace

Result<void, std::error_code> replaceFile(const std::string& path, std::string_view content) {
    // mkostemp overwrites the six X's in place, so `temporary` then holds the real name for rename
    // and unlink.
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    auto replaced = writeAndClose(fd, content);
    if (replaced && ::rename(temporary.c_str(), path.c_str()) != 0) replaced = lastError();
    if (!replaced) ::unlink(temporary.c_str());
    return replaced;
}

}  // namespace varnelo::platform
