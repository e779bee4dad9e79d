#include "windows/thumbnailer/image_header.h"

namespace varnelo::thumbnails::windows {

namespace {

std::uint32_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byteAt(bytes, at + static_cast<std::size_t>(i));
    return value;
}

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | byteAt(bytes, at + static_cast<std::size_t>(i));
    return value;
}

// JPEG: markers from the start; the first start-of-frame (SOF0..SOF15 but
// DHT, JPG and DAC) holds the height, then the width.
std::optional<ImageSize> jpegSize(std::string_view bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (byteAt(bytes, at) != 0xFF) return std::nullopt;
        const std::uint32_t marker = byteAt(bytes, at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::uint32_t length = bigEndian(bytes, at + 2, 2);
        if (length < 2) return std::nullopt;
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > bytes.size()) return std::nullopt;
            return ImageSize{bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2)};
        }
        if (marker == 0xDA) return std::nullopt;  // image data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> headerSize(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n") && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
        return ImageSize{bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4)};
    }
    if ((bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) && bytes.size() >= 10) {
        // The logical screen: frames may not reach beyond it, and every one
        // is composed onto it.
        return ImageSize{littleEndian(bytes, 6, 2), littleEndian(bytes, 8, 2)};
    }
    if (bytes.starts_with("BM") && bytes.size() >= 26) {
        const std::uint32_t headerBytes = littleEndian(bytes, 14, 4);
        if (headerBytes == 12) return ImageSize{littleEndian(bytes, 18, 2), littleEndian(bytes, 20, 2)};
        // The height is negative for rows stored top down.
        const auto height = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
        const auto rows = height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
        return ImageSize{littleEndian(bytes, 18, 4), rows};
    }
    if (bytes.starts_with("\xFF\xD8")) return jpegSize(bytes);
    return std::nullopt;
}

}  // namespace varnelo::thumbnails::windows
