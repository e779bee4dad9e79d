#include <windows.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "platform/windows/environment.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

// The answers that say the file, a folder on the way, or the network path
// is not there. Everything else, a name the system rejects
// (ERROR_INVALID_NAME) included, means something stands in the way of
// looking, so the path counts as present and the action is tried.
bool meansNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH;
}

}  // namespace

bool exists(const std::string& path) {
    if (path.empty()) return false;
    const auto wide = toWindowsPath(path);
    if (!wide) return false;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return !meansNotFound(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    // A link answers with its own attributes; opening it, with no access
    // asked for, follows it to what it names.
    const UniqueHandle target(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return target || !meansNotFound(GetLastError());
}

std::optional<std::string> userConfigDir() { return environmentVariable(L"APPDATA"); }

std::optional<std::string> workingDir() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        // The size asked for includes the closing NUL; what was copied does not.
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (length == 0) return std::nullopt;
        if (length < dir.size()) {
            dir.resize(length);
            return toUtf8(dir);
        }
        dir.resize(length);
    }
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    return joined.append(name);
}

namespace {

// A wide path, so that the library does not convert it through the ANSI code
// page.
Result<void, std::error_code> createWideDirectories(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error;
    return {};
}

}  // namespace

Result<void, std::error_code> createDirectories(const std::string& dir) {
    const auto wide = toWindowsPath(dir);
    if (!wide) return std::error_code(ERROR_INVALID_NAME, std::system_category());
    return createWideDirectories(*wide);
}

Result<void, std::error_code> createParentDirectories(const std::string& path) {
    const auto wide = toWindowsPath(path);
    if (!wide) return std::error_code(ERROR_INVALID_NAME, std::system_category());
    const std::filesystem::path parent = std::filesystem::path(*wide).parent_path();
    if (parent.empty()) return {};
    return createWideDirectories(parent);
}

}  // namespace varnelo::platform
