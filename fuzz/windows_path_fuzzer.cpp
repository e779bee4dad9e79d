// Windows path cleaning: idempotent, never empty, written with "\" only, the
// volume name kept (its "/" turned into "\"), no volume name where the input
// had none, and after the volume no run of separators and no trailing one
// unless the result is a root.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/path_windows.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo::fuzz;
    using varnelo::platform::cleanWindowsPath;
    using varnelo::platform::windowsVolumeNameLength;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = cleanWindowsPath(path);
    const auto detail = [&] { return "path: " + shown(path) + "\ncleaned: " + shown(cleaned); };

    require(!cleaned.empty(), "the cleaned path is never empty", detail);
    require(cleanWindowsPath(cleaned) == cleaned, "cleaning is idempotent", detail);
    require(cleaned.find('/') == std::string::npos, "the result uses \"\\\" only", detail);

    const std::size_t volume = windowsVolumeNameLength(path);
    std::string expectedVolume(path.substr(0, volume));
    std::ranges::replace(expectedVolume, '/', '\\');
    require(windowsVolumeNameLength(cleaned) == volume && cleaned.starts_with(expectedVolume),
            "the volume name is kept, and none is made up", detail);

    const std::string_view rest = std::string_view(cleaned).substr(volume);
    require(rest.find("\\\\") == std::string_view::npos, "no run of separators is left", detail);
    require(rest.size() <= 1 || !rest.ends_with('\\'), "no trailing separator but at a root", detail);
    return 0;
}
