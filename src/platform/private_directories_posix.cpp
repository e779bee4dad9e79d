#include <sys/stat.h>

#include <cerrno>

#include "platform/private_directories.h"

namespace varnelo::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace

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
