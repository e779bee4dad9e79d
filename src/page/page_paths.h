#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::page {

// The file a decoded URL path names, relative to the page's root: "/" is
// "index.html". None unless the path is absolute and clean: no empty, "." or
// ".." segment and no NUL byte, so nothing outside the page can be named.
std::optional<std::string> pageRelativePath(std::string_view decodedPath);

// The type a file is served with, from its name: module scripts must be
// text/javascript, or neither web view nor browser runs them.
std::string_view mimeTypeFor(std::string_view fileName);

}  // namespace varnelo::page
