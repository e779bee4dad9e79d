#include <unistd.h>

#include <filesystem>

#include "platform/helper_program.h"

namespace varnelo::platform {

std::string helperProgram(std::string_view name) {
    std::error_code error;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const auto beside = folder / name;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return folder.parent_path() / "libexec" / "varnelo-desktop-server" / name;
}

}  // namespace varnelo::platform
