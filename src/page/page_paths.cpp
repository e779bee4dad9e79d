/*
 * Turns decoded URL paths into clean paths relative to the page's root, and file names into MIME
 * types. Both work on the text alone and touch no file.
 */
#include "page/page_paths.h"

#include <array>
#include <utility>

#include "text/ascii_case.h"

namespace varnelo::page {

std::optional<std::string> pageRelativePath(std::string_view decodedPath) {
    if (decodedPath.empty() || decodedPath.front() != '/') return std::nullopt;
    if (decodedPath.find('\0') != std::string_view::npos) return std::nullopt;
    std::string_view rest = decodedPath.substr(1);
    if (rest.empty()) return std::string("index.html");
    // The copy is taken before the loop, which eats up rest segment by segment.
    const std::string path(rest);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // A doubled or trailing slash shows up as an empty segment, so "/a//b" and "/a/" are both
        // refused, while a name such as "..a" passes.
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

std::string_view mimeTypeFor(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    const auto slash = fileName.rfind('/');
    // Folders are cut off first, so that the dot in "v1.2/readme" is not taken for the start of a
    // suffix.
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        for (const auto& [suffix, type] : kTypes) {
            // The last dot counts and case does not: "app.min.JS" is looked up as ".JS" and gives
            // text/javascript.
            if (text::equalsIgnoringAsciiCase(name.substr(dot), suffix)) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace varnelo::page
