#include <windows.h>

#include "platform/windows/command_line_windows.h"
#include "platform/windows/process_start.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

bool startDetachedProcess(const std::wstring& program, std::span<const std::string> arguments) {
    auto commandLine = toUtf16(quoteWindowsCommandLine(arguments));
    if (!commandLine) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Without this program's console, so that its Ctrl+C or its closing never
    // reaches the started program.
    if (!CreateProcessW(program.c_str(), commandLine->data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    return true;
}

}  // namespace varnelo::platform
