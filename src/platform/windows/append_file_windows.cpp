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

std::variant<AppendFile, std::string> AppendFile::open(const std::string& path) {
    const auto wide = toWindowsPath(path);
    if (!wide) return std::string("the path holds a NUL byte or is not valid UTF-8");
    // With append access only, every write goes to the end as one piece.
    UniqueHandle file(CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return windowsErrorMessage(GetLastError());
    return AppendFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

bool AppendFile::append(std::string_view data) { return writeAll(handle_->file.get(), data); }

}  // namespace varnelo::platform
