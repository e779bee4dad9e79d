/*
 * Finds the page's root folder in the table of embedded files and looks up requested paths below
 * it. The lookup compares whole paths for equality, so upper and lower case matter, and the views
 * it returns point into the table's own content.
 */
#include "page/page_files.h"

#include <algorithm>

#include "page/page_paths.h"

namespace varnelo::page {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kIndexInFolder = "/index.html";

std::size_t depth(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }

}  // namespace

std::optional<PageFiles> PageFiles::find(std::span<const EmbeddedFile> files) {
    const EmbeddedFile* best = nullptr;
    for (const EmbeddedFile& file : files) {
        const bool isIndex = file.path == kIndex || file.path.ends_with(kIndexInFolder);
        // Nearness to the top is counted in slashes: "index.html" has 0 and "ui/index.html" has 1.
        // On a tie the earlier file stays.
        if (isIndex && (best == nullptr || depth(file.path) < depth(best->path))) best = &file;
    }
    if (best == nullptr) return std::nullopt;
    // Cutting off the file name keeps the slash: "ui/index.html" leaves "ui/", and "index.html"
    // leaves "".
    return PageFiles(files, std::string(best->path.substr(0, best->path.size() - kIndex.size())));
}

std::optional<PageFileView> PageFiles::open(std::string_view decodedPath) const {
    const auto relative = pageRelativePath(decodedPath);
    if (!relative) return std::nullopt;
    const std::string wanted = root_ + *relative;
    for (const EmbeddedFile& file : files_) {
        if (file.path == wanted) return PageFileView{file.content, mimeTypeFor(wanted)};
    }
    return std::nullopt;
}

}  // namespace varnelo::page
