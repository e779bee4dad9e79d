/*
 * Splits the path at each "/", lets appendPathElement resolve the pieces on a stack of views into
 * the caller's text, and joins what remains: "/a/../b//c/" leaves b and c, giving "/b/c".
 */
#include "text/slash_path.h"

#include <vector>

#include "text/path_elements.h"

namespace varnelo::text {

std::string cleanSlashPath(std::string_view path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        const auto end = path.find('/');
        const std::string_view element = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);

        appendPathElement(elements, element, rooted);
    }

    std::string cleaned = rooted ? "/" : "";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) cleaned += '/';
        cleaned += elements[i];
    }
    // Just a relative path can come out empty, as "a/.." does; a rooted one keeps its "/".
    return cleaned.empty() ? "." : cleaned;
}

}  // namespace varnelo::text
