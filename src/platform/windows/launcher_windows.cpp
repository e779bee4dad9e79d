#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/launcher.h"
#include "platform/windows/com.h"
#include "platform/windows/environment.h"
#include "platform/windows/path_windows.h"
#include "platform/windows/process_start.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"

namespace varnelo::platform {
namespace {

// The shell's "open" verb: the application associated with the file, a
// window of the file manager for a folder. The path goes over as one whole
// argument; no command interpreter reads it.
bool openWithShell(const std::wstring& path) {
    // The shell's handlers may be COM objects: the shell wants an apartment
    // on the thread that calls it, one for the length of each call.
    const ComApartment apartment(COINIT_APARTMENTTHREADED);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No dialog from a service that may run unseen: a failure is reported
    // instead. The shell's hand-off is finished before the call returns, as
    // this thread runs no message loop; the program is never waited for.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

bool isAbsolute(std::string_view dir) {
    const std::size_t volume = windowsVolumeNameLength(dir);
    if (volume == 0) return false;
    // "C:" alone, or "C:tools", is taken from the drive's working folder.
    const bool drive = volume == 2 && dir[1] == ':';
    return !drive || (dir.size() > 2 && (dir[2] == '\\' || dir[2] == '/'));
}

// The first `program` in the folders of PATH. Only absolute folders count:
// a relative one is taken from the working folder, where a file of that name
// could have been put by anyone able to write there.
std::optional<std::wstring> findOnSearchPath(std::string_view program) {
    const std::string searchPath = environmentVariable(L"PATH").value_or("");
    for (std::size_t start = 0; start <= searchPath.size();) {
        std::size_t end = searchPath.find(';', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string_view dir(searchPath.data() + start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!isAbsolute(dir)) continue;
        std::string candidate(dir);
        if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
        const auto wide = toWindowsPath(candidate.append(program));
        if (!wide) continue;
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return wide;
    }
    return std::nullopt;
}

class ShellLauncher final : public Launcher {
public:
    void runCmd(std::string_view action, const std::string& path) override {
        if (auto started = launch(action, path); !started) reportLaunchFailure(started.error().message);
    }

    Result<void> launch(std::string_view action, const std::string& path) override {
        const auto widePath = toWindowsPath(path);
        if (!widePath) return Failure{"the path holds a NUL byte or is not valid UTF-8"};
        if (action == "open") {
            if (!openWithShell(*widePath)) return Failure{windowsErrorMessage(GetLastError())};
            return {};
        }
        const auto explorer = findOnSearchPath("explorer.exe");
        if (!explorer) return Failure{"explorer.exe was not found in the folders of PATH"};
        const std::array<std::string, 3> arguments{"explorer", "/select,", path};
        if (!startDetachedProcess(*explorer, arguments)) return Failure{windowsErrorMessage(GetLastError())};
        return {};
    }
};

}  // namespace

std::unique_ptr<Launcher> makeDesktopLauncher() { return std::make_unique<ShellLauncher>(); }

}  // namespace varnelo::platform
