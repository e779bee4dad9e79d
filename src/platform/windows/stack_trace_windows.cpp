#include <windows.h>

#include <charconv>
#include <string>

#include "platform/stack_trace.h"
#include "platform/standard_streams.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

std::string hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return "0x" + std::string(digits, end);
}

// "varnelo-service.exe+0x1a2b3": the module and the offset in it, which a
// map file or a debugger turns into a function; the bare address when no
// module holds it.
std::string describe(void* frame) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(frame), &module) ||
        GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        return hex(address);
    }
    std::wstring_view name(path);
    name.remove_prefix(name.find_last_of(L"\\/") + 1);
    return toUtf8(name).value_or("?") + "+" + hex(address - reinterpret_cast<std::uintptr_t>(module));
}

}  // namespace

void writeStackTrace() {
    void* frames[62];
    const USHORT depth = CaptureStackBackTrace(1, 62, frames, nullptr);
    std::string report;
    for (USHORT i = 0; i < depth; ++i) report += describe(frames[i]) + "\n";
    writeStandardError(report);
}

}  // namespace varnelo::platform
