#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "glib/glib_handles.h"

namespace varnelo::shell {

struct PageFile {
    glib::GBytesPtr content;
    std::string mimeType;
};

// The built page, embedded as a GResource bundle. Its root is the folder that
// holds "index.html": the top of the bundle if it has one there, else the
// folder of the match with the shortest path.
class PageTree {
public:
    // Nothing under `bundlePrefix` holds an "index.html": no page.
    static std::optional<PageTree> find(const std::string& bundlePrefix);

    // The file that a URL path names ("/" is "/index.html"); none when the path
    // is not a clean path inside the tree or names nothing there.
    std::optional<PageFile> open(std::string_view urlPath) const;

    // The resource path of the page's root folder, ending in "/".
    const std::string& root() const { return root_; }

private:
    explicit PageTree(std::string root) : root_(std::move(root)) {}
    std::string root_;
};

}  // namespace varnelo::shell
