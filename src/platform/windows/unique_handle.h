#pragma once

#include <windows.h>

#include <utility>

namespace varnelo::platform {

// Owns a kernel object handle and closes it when it goes. Null and
// INVALID_HANDLE_VALUE, the API's two ways of saying "none", both count as
// none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Gives up ownership, for a close whose result matters to the caller.
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    void reset() {
        if (*this) CloseHandle(handle_);
        handle_ = nullptr;
    }

    HANDLE handle_ = nullptr;
};

}  // namespace varnelo::platform
