#include <windows.h>

#include "platform/file_content.h"
#include "platform/windows/path_windows.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

namespace {

// Between 1601 and 1970, in the 100 ns units of a FILETIME.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// Only a path on a local drive letter: a network share, a mapped network
// drive and a device or verbatim path are never handed to the system, which
// would reach out to a server or a device to answer.
std::optional<std::wstring> localPath(const std::string& path) {
    if (windowsVolumeNameLength(path) != 2 || path.size() < 3 || path[1] != ':' ||
        (path[2] != '\\' && path[2] != '/')) {
        return std::nullopt;
    }
    const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_REMOTE) return std::nullopt;
    return toWindowsPath(path);
}

ContentRefusal refusalOf(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
               ? ContentRefusal::Missing
               : ContentRefusal::Unreadable;
}

Result<FileIdentity, ContentRefusal> identityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return ContentRefusal::Unreadable;
    const std::int64_t written =
        (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return FileIdentity{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        (written - kEpochDifference) * 100,
                        info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        !directory && GetFileType(file) == FILE_TYPE_DISK,
                        directory};
}

}  // namespace

struct ContentFile::Handle {
    explicit Handle(HANDLE handle) : file(handle) {}
    UniqueHandle file;
};

ContentFile::ContentFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ContentFile::ContentFile(ContentFile&&) noexcept = default;
ContentFile& ContentFile::operator=(ContentFile&&) noexcept = default;
ContentFile::~ContentFile() = default;

Result<ContentFile, ContentRefusal> ContentFile::open(const std::string& path) {
    const auto wide = localPath(path);
    if (!wide) return ContentRefusal::Refused;
    // A folder does not open without backup semantics; a pipe or a device
    // ("CON", "NUL") opens without waiting and is refused by its type.
    auto handle = std::make_unique<Handle>(
        CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle->file) {
        // A folder refuses a plain open with "access denied".
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return ContentRefusal::NotRegular;
        }
        return refusalOf(error);
    }
    if (GetFileType(handle->file.get()) != FILE_TYPE_DISK) return ContentRefusal::NotRegular;
    return ContentFile(std::move(handle));
}

Result<FileIdentity, ContentRefusal> ContentFile::identity() const { return identityOfHandle(handle_->file.get()); }

Result<std::size_t, ContentRefusal> ContentFile::read(char* buffer, std::size_t size) {
    DWORD n = 0;
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(handle_->file.get(), buffer, wanted, &n, nullptr)) return ContentRefusal::Unreadable;
    return static_cast<std::size_t>(n);
}

Result<FileIdentity, ContentRefusal> identityOf(const std::string& path) {
    const auto wide = localPath(path);
    if (!wide) return ContentRefusal::Refused;
    // No access asked for: the attributes and the index only, links followed.
    const UniqueHandle file(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return refusalOf(GetLastError());
    return identityOfHandle(file.get());
}

void lowerThisThreadPriority() {
    // Background mode lowers the thread's disk and memory priority as well.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
        (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    }
}

}  // namespace varnelo::platform
