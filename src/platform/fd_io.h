#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace varnelo::platform {

// Writes all of `data` to `fd` with as few writes as it takes: one for a
// regular file, or for a pipe under PIPE_BUF. False on failure, with errno
// telling why.
inline bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace varnelo::platform
