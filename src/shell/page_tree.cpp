#include "shell/page_tree.h"

#include <gio/gio.h>

#include <array>
#include <deque>
#include <utility>

#include "text/ascii_case.h"

namespace varnelo::shell {
namespace {

constexpr std::string_view kIndex = "index.html";

bool hasIndex(const std::string& folder) {
    return g_resources_get_info((folder + std::string(kIndex)).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                                nullptr, nullptr);
}

// Percent-decodes `urlPath` and checks that it is a clean absolute path: no
// empty, "." or ".." segment and no NUL byte. Returns it without the leading
// slash.
std::optional<std::string> cleanRelativePath(std::string_view urlPath) {
    if (urlPath.empty() || urlPath.front() != '/') return std::nullopt;
    glib::GCharPtr decoded(g_uri_unescape_string(std::string(urlPath).c_str(), nullptr));
    if (!decoded) return std::nullopt;  // a bad escape, or an escaped NUL
    std::string path(decoded.get() + 1);
    if (path.empty()) return std::string(kIndex);
    std::string_view rest = path;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

}  // namespace

std::optional<PageTree> PageTree::find(const std::string& bundlePrefix) {
    std::string top = bundlePrefix.ends_with('/') ? bundlePrefix : bundlePrefix + "/";
    // Breadth first, so the first folder that holds an index has the shortest path.
    std::deque<std::string> folders{top};
    while (!folders.empty()) {
        std::string folder = std::move(folders.front());
        folders.pop_front();
        if (hasIndex(folder)) return PageTree(std::move(folder));
        glib::GStrvPtr children(
            g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!children) continue;
        for (char** child = children.get(); *child != nullptr; ++child) {
            if (std::string_view(*child).ends_with('/')) folders.push_back(folder + *child);
        }
    }
    return std::nullopt;
}

std::optional<PageFile> PageTree::open(std::string_view urlPath) const {
    const auto relative = cleanRelativePath(urlPath);
    if (!relative) return std::nullopt;
    glib::GBytesPtr content(
        g_resources_lookup_data((root_ + *relative).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!content) return std::nullopt;
    return PageFile{std::move(content), std::string(mimeTypeFor(*relative))};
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
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        for (const auto& [suffix, type] : kTypes) {
            if (text::equalsIgnoringAsciiCase(name.substr(dot), suffix)) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace varnelo::shell
