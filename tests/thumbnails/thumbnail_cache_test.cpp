#include "linux/thumbnailer/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "support/environment.h"

namespace varnelo::thumbnails::freedesktop {
namespace {

struct UriCase {
    std::string_view path;
    std::string_view uri;
};

// The names file managers give the same files: the cache is shared, so one
// byte encoded differently is a thumbnail made twice.
constexpr std::array<UriCase, 4> kUris = {{
    {"/home/u/Pictures/cat.jpg", "file:///home/u/Pictures/cat.jpg"},
    {"/tmp/a b/\xc3\xbc\nx%.png", "file:///tmp/a%20b/%C3%BC%0Ax%25.png"},
    {"/x/!$&'()*+,;=:@-_.~#?[]", "file:///x/!$&'()*+,%3B=:@-_.~%23%3F%5B%5D"},
    {"/a/\xff", "file:///a/%FF"},
}};

TEST(ThumbnailCache, NamesEntriesAsFileManagersDo) {
    for (const auto& [path, uri] : kUris) EXPECT_EQ(fileUri(std::string(path)), uri) << path;
    // md5 of the URI's bytes, as `printf %s URI | md5sum` gives it.
    EXPECT_EQ(cacheFileName("file:///tmp/a%20b/%C3%BC%0Ax%25.png"), "d0fbc108ff40696f3a18d1046de26b99.png");
}

TEST(ThumbnailCache, FindsTheCacheHome) {
    {
        const testing::ScopedEnvironment cache("XDG_CACHE_HOME", "/c/cache");
        EXPECT_EQ(thumbnailsFolder(), "/c/cache/thumbnails");
    }
    const testing::ScopedEnvironment home("HOME", "/home/u");
    for (const auto& unusable :
         {std::optional<std::string>(), std::optional<std::string>("relative/cache"), std::optional<std::string>("")}) {
        const testing::ScopedEnvironment cache("XDG_CACHE_HOME", unusable);
        EXPECT_EQ(thumbnailsFolder(), "/home/u/.cache/thumbnails");
    }
}

// A PNG's chunks as bytes: length, type, data and a CRC (not checked).
std::string chunk(std::string_view type, std::string_view data) {
    std::string bytes;
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift & 0xFF);
    bytes += type;
    bytes += data;
    bytes += std::string(4, '\0');
    return bytes;
}

TEST(ThumbnailCache, ReadsTheTextChunksWhereverTheyStand) {
    using namespace std::string_literals;
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string uri = "file:///p/a.png";
    const std::string png = signature + chunk("IHDR", std::string(13, '\0')) + chunk("tEXt", "Thumb::URI\0"s + uri) +
                            chunk("IDAT", "xx") + chunk("tEXt", "Thumb::MTime\0"s + "1700000000") + chunk("IEND", "");
    EXPECT_EQ(pngText(png, "Thumb::URI"), uri);
    EXPECT_EQ(pngText(png, "Thumb::MTime"), "1700000000");
    EXPECT_EQ(pngText(png, "Thumb::Size"), std::nullopt);
    EXPECT_TRUE(showsFile(png, uri, 1700000000));
    EXPECT_FALSE(showsFile(png, uri, 1700000001));
    EXPECT_FALSE(showsFile(png, "file:///p/b.png", 1700000000));

    // Damaged or foreign files match nothing and are not read past their end.
    EXPECT_EQ(pngText("GIF89a", "Thumb::URI"), std::nullopt);
    EXPECT_EQ(pngText(png.substr(0, png.size() - 20), "Thumb::MTime"), std::nullopt);
    std::string lying = signature + chunk("tEXt", "Thumb::URI\0x"s);
    lying[signature.size()] = '\x7f';  // a length far beyond the file
    EXPECT_EQ(pngText(lying, "Thumb::URI"), std::nullopt);
    const std::string badTime = signature + chunk("tEXt", "Thumb::URI\0"s + uri) +
                                chunk("tEXt", "Thumb::MTime\0"s + "17e8") + chunk("IEND", "");
    EXPECT_FALSE(showsFile(badTime, uri, 17));
}

}  // namespace
}  // namespace varnelo::thumbnails::freedesktop
