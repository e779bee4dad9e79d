#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::thumbnails::freedesktop {

// The freedesktop.org Thumbnail Managing Standard, the cache that file
// managers read and write too: one PNG per file, named by the MD5 of the
// file's URI, with text chunks that say which file at which modification time
// it shows.

// The program's own folder for files it could not thumbnail, under fail/.
inline constexpr std::string_view kFailFolderName = "varnelo-desktop-server";

// <cache home>/thumbnails: $XDG_CACHE_HOME when it is absolute, else
// $HOME/.cache; nothing without either.
std::optional<std::string> thumbnailsFolder();

// The file's URI as the standard wants it for the name and Thumb::URI,
// written as GLib writes it for file managers, so that both name the same
// entry: "file://" and the absolute path, its bytes beyond ASCII, controls,
// blanks and "%#;?[]" percent-encoded with uppercase digits. The path must
// be absolute.
std::string fileUri(const std::string& absolutePath);

// The thumbnail's file name: 32 lowercase hexadecimal digits of the URI's
// MD5, then ".png".
std::string cacheFileName(std::string_view uri);

// The value of the tEXt chunk `key` of a PNG file's bytes; nothing when the
// bytes are no PNG or hold no such chunk.
std::optional<std::string> pngText(std::string_view png, std::string_view key);

// Whether the PNG in the cache was made from the file at `uri` as it is now:
// its Thumb::URI and Thumb::MTime match.
bool showsFile(std::string_view png, std::string_view uri, std::int64_t mtime);

}  // namespace varnelo::thumbnails::freedesktop
