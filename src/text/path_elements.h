#pragma once

#include <string_view>
#include <vector>

namespace varnelo::text {

// Adds one element of a path being cleaned lexically, whatever separator
// split it off: empty and "." elements go, ".." takes the element before it
// with it, is dropped at the root of a rooted path and kept at the start of a
// relative one. Shared by the "/" paths here and the Windows path rules.
inline void appendPathElement(std::vector<std::string_view>& elements, std::string_view element, bool rooted) {
    if (element.empty() || element == ".") return;
    if (element != "..") {
        elements.push_back(element);
    } else if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
    } else if (!rooted) {
        elements.push_back(element);
    }
}

}  // namespace varnelo::text
