#include <windows.h>

#include "platform/append_file.h"
#include "platform/windows/handle_io.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"

namespace varnelo::platform {

struct AppendFile::Handle {
    UniqueHandle file;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::open(const std::string& path) {
    const auto wide = toWindowsPath(path);
    if (!wide) return Failure{"the path holds a NUL byte or is not valid UTF-8"};
    // Without FILE_WRITE_DATA every write goes to the end; FILE_READ_DATA is
    // what LockFileEx asks of the handle.
    UniqueHandle file(CreateFileW(wide->c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Failure{windowsErrorMessage(GetLastError())};
    return AppendFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

namespace {

// The writers of one file take turns through a lock on a byte far past any
// end it will reach: an append is one piece for every writer, whichever
// process it is in, also where the system would take a write to the end in
// parts (Wine does).
class AppendTurn {
public:
    explicit AppendTurn(HANDLE file) : file_(file) {
        OVERLAPPED place = turnByte();
        held_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place);
    }
    ~AppendTurn() {
        OVERLAPPED place = turnByte();
        if (held_) UnlockFileEx(file_, 0, 1, 0, &place);
    }
    AppendTurn(const AppendTurn&) = delete;
    AppendTurn& operator=(const AppendTurn&) = delete;

private:
    static OVERLAPPED turnByte() {
        OVERLAPPED at{};
        at.Offset = MAXDWORD - 1;
        at.OffsetHigh = MAXLONG;
        return at;
    }

    HANDLE file_;
    bool held_ = false;
};

}  // namespace

bool AppendFile::append(std::string_view data) {
    const AppendTurn turn(handle_->file.get());
    return writeAll(handle_->file.get(), data);
}

}  // namespace varnelo::platform
