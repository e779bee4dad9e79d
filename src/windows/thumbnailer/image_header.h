#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnelo::thumbnails::windows {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size a PNG, GIF, BMP or JPEG file's header states, read from its bytes
// without a decoder; nothing for any other format or a header cut short.
// Asked before WIC sees the file: Wine's PNG decoder decodes the whole image
// as it is created, so the frame's own size comes too late to refuse a
// header that asks for gigabytes. Other formats are refused from the frame's
// size.
std::optional<ImageSize> headerSize(std::string_view bytes);

}  // namespace varnelo::thumbnails::windows
