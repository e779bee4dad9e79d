// Cleaning of "/" paths (POSIX and URL paths): idempotent, never empty,
// rooted exactly when the input is, and the result holds no empty or "."
// element, no trailing "/", and ".." only as a run at the start of a relative
// path.

#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"
#include "text/slash_path.h"

namespace varnelo::fuzz {
namespace {

bool hasCleanElements(std::string_view cleaned) {
    if (cleaned == "/" || cleaned == ".") return true;
    const bool rooted = cleaned.front() == '/';
    if (rooted) cleaned.remove_prefix(1);
    bool leadingDotDots = !rooted;
    for (std::size_t start = 0; start <= cleaned.size();) {
        std::size_t end = cleaned.find('/', start);
        if (end == std::string_view::npos) end = cleaned.size();
        const std::string_view element = cleaned.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") return false;
        if (element == ".." && !leadingDotDots) return false;
        leadingDotDots = leadingDotDots && element == "..";
    }
    return true;
}

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo::fuzz;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = varnelo::text::cleanSlashPath(path);
    const auto detail = [&] { return "path: " + shown(path) + "\ncleaned: " + shown(cleaned); };

    require(!cleaned.empty(), "the cleaned path is never empty", detail);
    require(varnelo::text::cleanSlashPath(cleaned) == cleaned, "cleaning is idempotent", detail);
    require(path.starts_with('/') == cleaned.starts_with('/'), "cleaning keeps a path rooted or relative", detail);
    require(hasCleanElements(cleaned), "no empty, \".\" or inner \"..\" element is left", detail);
    return 0;
}
