/*
 * Finds the page's root folder among the registered resources and looks up files below it. `find`
 * runs once the bundle is registered and fixes the root; `open` then turns each URL path into a
 * clean relative path and appends it to that root. Folder paths end in "/" throughout, so joining
 * is plain concatenation.
 */
#include "shell/page_tree.h"

#include <gio/gio.h>

#include <deque>
#include <utility>

#include "page/page_paths.h"

namespace varnelo::shell {
namespace {

constexpr std::string_view kIndex = "index.html";

bool hasIndex(const std::string& folder) {
    return g_resources_get_info((folder + std::string(kIndex)).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                                nullptr, nullptr);
}

// Percent-decodes `urlPath`; then the shared rules for a clean path.
std::optional<std::string> cleanRelativePath(std::string_view urlPath) {
    if (!urlPath.starts_with('/')) return std::nullopt;
    glib::GCharPtr decoded(g_uri_unescape_string(std::string(urlPath).c_str(), nullptr));
    if (!decoded) return std::nullopt;  // a bad escape, or an escaped NUL
    // The rules must see the decoded text: "/%2e%2e/x" has to be judged as "/../x", not as a
    // harmless-looking name.
    return page::pageRelativePath(decoded.get());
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
        // Null means that no resource lies under this path, as with a wrong prefix.
        if (!children) continue;
        for (char** child = children.get(); *child != nullptr; ++child) {
            // GResource marks a subfolder with a trailing slash, so the joined path keeps the form
            // that `hasIndex` needs.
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
    return PageFile{std::move(content), std::string(page::mimeTypeFor(*relative))};
}

}  // namespace varnelo::shell
