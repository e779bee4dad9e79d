#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "page/embedded_file.h"

namespace varnelo::page {

struct PageFileView {
    std::string_view content;
    std::string_view mimeType;
};

// The built page as a table of files compiled into the program. Its root is
// the folder that holds "index.html": the top of the table if it has one
// there, else the folder of the match with the shortest path.
class PageFiles {
public:
    // No "index.html" anywhere in `files`: no page.
    static std::optional<PageFiles> find(std::span<const EmbeddedFile> files);

    // The file that a decoded URL path names ("/" is "/index.html"); none when
    // the path is not a clean path inside the root or names nothing there.
    std::optional<PageFileView> open(std::string_view decodedPath) const;

private:
    PageFiles(std::span<const EmbeddedFile> files, std::string root) : files_(files), root_(std::move(root)) {}
    std::span<const EmbeddedFile> files_;
    std::string root_;  // "" or "folder/"
};

}  // namespace varnelo::page
