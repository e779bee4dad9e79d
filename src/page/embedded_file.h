#pragma once

#include <span>
#include <string_view>

namespace varnelo::page {

// One file compiled into the program (cmake/embed_file_table.cmake): its path
// relative to the embedded folder, with "/" between folders, and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::string_view content;
};

}  // namespace varnelo::page
