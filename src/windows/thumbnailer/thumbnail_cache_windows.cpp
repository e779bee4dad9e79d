/*
 * Names, stamps and trims the entries of the thumbnail cache. A file's last write time doubles as
 * its last-use clock: noteUse sets it to now and pruneCache sorts by it, so the two must keep
 * agreeing on that field. cacheFolder and entryDigest only compute text and touch no file. The
 * maker creates the folder, writes the entry and then prunes, passing the new entry's name as the
 * one to keep.
 */
#include "windows/thumbnailer/thumbnail_cache_windows.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/md5.h"
#include "platform/windows/environment.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"

namespace varnelo::thumbnails::windows {

namespace {

// Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined; high 1 and low 5
// give 4294967301.
std::uint64_t ticks(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

struct FindCloser {
    HANDLE handle;
    ~FindCloser() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

}  // namespace

std::optional<std::string> cacheFolder() {
    const auto localAppData = platform::environmentVariable(L"LOCALAPPDATA");
    if (!localAppData) return std::nullopt;
    return *localAppData + "\\VarneloDesktopServer\\Thumbnails";
}

std::string entryDigest(std::string_view path, std::uint64_t size, std::uint64_t modified) {
    const std::string sizeText = std::to_string(size);
    const std::string modifiedText = std::to_string(modified);
    // The newlines keep the fields apart: size 12 with time 3 and size 1 with time 23 would
    // otherwise both end in 123.
    const std::string_view pieces[] = {path, "\n", sizeText, "\n", modifiedText};
    return platform::toHex(platform::md5(pieces));
}

void noteUse(const std::string& entryPath) {
    const auto path = platform::toWindowsPath(entryPath);
    if (!path) return;
    // OPEN_EXISTING, so that an entry pruned meanwhile is not created again as an empty file.
    const platform::UniqueHandle entry(CreateFileW(path->c_str(), FILE_WRITE_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!entry) return;  // at worst it is pruned a little early
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(entry.get(), nullptr, nullptr, &now);
}

Result<int> pruneCache(const std::string& folder, std::uint64_t maxBytes, std::string_view keep) {
    const auto wideFolder = platform::toWindowsPath(folder);
    if (!wideFolder) return Failure{"the cache folder is not valid text"};
    struct File {
        std::wstring name;
        std::uint64_t bytes;
        std::uint64_t lastUse;
    };
    std::vector<File> files;
    std::uint64_t total = 0;
    WIN32_FIND_DATAW found{};
    const FindCloser search{FindFirstFileExW((*wideFolder + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH)};
    if (search.handle == INVALID_HANDLE_VALUE) {
        return Failure{fmt::format("cannot list {}: {}", folder, platform::windowsErrorMessage(GetLastError()))};
    }
    do {
        // `continue` still runs FindNextFileW in the loop's condition; "." and ".." are dropped
        // here too.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::uint64_t bytes = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        total += bytes;
        files.push_back({found.cFileName, bytes, ticks(found.ftLastWriteTime)});
    } while (FindNextFileW(search.handle, &found));
    if (total <= maxBytes) return 0;

    const auto keepWide = platform::toUtf16(keep).value_or(L"");
    // Oldest first: with 60, 30 and 40 bytes and a limit of 100, removing the 60 leaves 70 and the
    // loop stops.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.lastUse < b.lastUse; });
    int removed = 0;
    for (const File& file : files) {
        if (total <= maxBytes) break;
        if (file.name == keepWide) continue;
        // One the program is reading now stays; the next pruning takes it.
        if (DeleteFileW((*wideFolder + L"\\" + file.name).c_str())) {
            // Only a removed file lowers the total, so after a failed delete the loop goes on to
            // newer files.
            total -= file.bytes;
            ++removed;
        }
    }
    return removed;
}

}  // namespace varnelo::thumbnails::windows
