#pragma once

#include <unistd.h>

#include <utility>

namespace varnelo::platform {

// Owns a file descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Gives up ownership, for a close whose result matters to the caller.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace varnelo::platform
