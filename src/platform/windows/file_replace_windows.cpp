#include <windows.h>

#include <atomic>
#include <string>

#include "platform/file_replace.h"
#include "platform/windows/handle_io.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

Result<void, std::error_code> writeAndClose(UniqueHandle& file, std::string_view content) {
    if (!writeAll(file.get(), content)) return lastError();
    if (!FlushFileBuffers(file.get())) return lastError();
    // A failed close can be the first report of a failed write.
    if (!CloseHandle(file.release())) return lastError();
    return {};
}

// A name beside the file that no other writer uses: this process's id and
// a count of its own.
std::wstring temporaryName(const std::wstring& path) {
    static std::atomic<unsigned> count{0};
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(count++) + L".tmp";
}

}  // namespace

Result<void, std::error_code> replaceFile(const std::string& path, std::string_view content) {
    const auto target = toWindowsPath(path);
    if (!target) return std::error_code(ERROR_INVALID_NAME, std::system_category());
    for (;;) {
        const std::wstring temporary = temporaryName(*target);
        UniqueHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            // Left over from a writer that died, with the same process id.
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return lastError();
        }
        auto replaced = writeAndClose(file, content);
        if (replaced &&
            !MoveFileExW(temporary.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            replaced = lastError();
        }
        if (!replaced) {
            file = UniqueHandle();  // closed before it can be deleted
            DeleteFileW(temporary.c_str());
        }
        return replaced;
    }
}

}  // namespace varnelo::platform
