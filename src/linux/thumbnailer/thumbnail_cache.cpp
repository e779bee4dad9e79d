/*
 * Works out where a file's thumbnail sits in the shared cache and whether given PNG bytes still
 * match that file. A path becomes a URI, and the URI's hash becomes the file name. showsFile then
 * compares that URI and the modification time with text pngText finds in the bytes. Nothing here
 * opens a file, so callers supply bytes and time.
 */
#include "linux/thumbnailer/thumbnail_cache.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>

#include "linux/glib/glib_handles.h"
#include "platform/md5.h"

namespace varnelo::thumbnails::freedesktop {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast keeps bytes from 0x80 up from sign-extending over the higher bits; 00 00 01 02
    // gives 258.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<std::string> thumbnailsFolder() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome != nullptr && cacheHome[0] == '/') return std::string(cacheHome) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
    return std::nullopt;
}

std::string fileUri(const std::string& absolutePath) {
    const glib::GCharPtr uri(g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr));
    // GLib returns null for a path it cannot convert, such as a relative one; that becomes an
    // empty string.
    return uri ? std::string(uri.get()) : std::string();
}

std::string cacheFileName(std::string_view uri) { return platform::toHex(platform::md5(uri)) + ".png"; }

std::optional<std::string> pngText(std::string_view png, std::string_view key) {
    if (!png.starts_with(kPngSignature)) return std::nullopt;
    // Chunks: length, type, data, CRC. The text may come before or after the
    // image data, so every chunk is looked at; the CRC is not checked, as a
    // damaged thumbnail at worst fails to match.
    std::size_t at = kPngSignature.size();
    while (png.size() - at >= 12) {
        const std::uint32_t length = bigEndian32(png, at);
        // With 20 bytes left, a length above 8 is refused, so `at` never passes the end and the
        // unsigned subtractions cannot wrap.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, length);
        if (type == "tEXt") {
            const auto nul = data.find('\0');
            if (nul != std::string_view::npos && data.substr(0, nul) == key) return std::string(data.substr(nul + 1));
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    return std::nullopt;
}

bool showsFile(std::string_view png, std::string_view uri, std::int64_t mtime) {
    const auto shownUri = pngText(png, "Thumb::URI");
    const auto shownMtime = pngText(png, "Thumb::MTime");
    if (!shownUri || !shownMtime || *shownUri != uri) return false;
    std::int64_t value = 0;
    const char* end = shownMtime->data() + shownMtime->size();
    const auto [stop, error] = std::from_chars(shownMtime->data(), end, value);
    // The whole text must be the number: "1700000000.5" stops at the dot and does not match.
    return error == std::errc{} && stop == end && value == mtime;
}

}  // namespace varnelo::thumbnails::freedesktop
