#include <windows.h>

#include <filesystem>

#include "platform/helper_program.h"
#include "platform/windows/own_executable.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

std::optional<std::wstring> ownExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string helperProgram(std::string_view name) {
    const std::string file = std::string(name) + ".exe";
    const auto self = ownExecutable();
    const auto wideFile = toUtf16(file);
    if (!self || !wideFile) return file;
    const auto beside = std::filesystem::path(*self).parent_path() / *wideFile;
    return toUtf8(beside.wstring()).value_or(file);
}

}  // namespace varnelo::platform
