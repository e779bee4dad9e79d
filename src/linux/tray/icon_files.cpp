/*
 * Copies the PNG icons compiled into the program to a hicolor theme folder and returns the name
 * under which they can be looked up. The pictures are read and sorted first, then hashed together
 * into that one name, and then written out, each into the folder for its size. Since the name
 * depends on the content, a file already present under it is not compared or rewritten.
 */
#include "linux/tray/icon_files.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "linux/glib/glib_handles.h"
#include "linux/icons/embedded_icons.h"
#include "platform/file_replace.h"
#include "platform/md5.h"
#include "platform/private_directories.h"

namespace varnelo::tray {
namespace {

constexpr const char* kIconResources = icons::kIconFolder;
constexpr const char* kIconNamePrefix = "varnelo-desktop-server-";

struct Picture {
    int size;
    std::string bytes;
};

// The resource folder names each picture by its size in pixels: "<n>.png".
std::optional<int> pictureSize(std::string_view name) {
    constexpr std::string_view kSuffix = ".png";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    int size = 0;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), size);
    if (failure != std::errc{} || end != name.data() + name.size() || size <= 0) return std::nullopt;
    return size;
}

// Every size of the picture, smallest first.
std::vector<Picture> readPictures() {
    std::vector<Picture> pictures;
    glib::GStrvPtr names(g_resources_enumerate_children(kIconResources, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!names) return pictures;
    for (char** name = names.get(); *name != nullptr; ++name) {
        const auto size = pictureSize(*name);
        if (!size) continue;
        const std::string path = std::string(kIconResources) + *name;
        glib::GBytesPtr bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!bytes) continue;
        gsize length = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
        pictures.push_back({*size, std::string(data, length)});
    }
    // The order matters beyond tidiness: md5Of hashes the pictures in sequence, so another order
    // would give the same icons another name.
    std::ranges::sort(pictures, {}, &Picture::size);
    return pictures;
}

std::string md5Of(const std::vector<Picture>& pictures) {
    std::vector<std::string_view> pieces;
    for (const auto& picture : pictures) pieces.emplace_back(picture.bytes);
    return platform::toHex(platform::md5(pieces));
}

std::string sizeFolder(int size) { return std::to_string(size) + "x" + std::to_string(size) + "/apps"; }

Result<void, std::error_code> writeIfMissing(const std::filesystem::path& path, std::string_view content) {
    std::error_code ignored;
    // An error during the check counts as a missing file, so the write is tried and reports the
    // real cause.
    if (std::filesystem::exists(path, ignored)) return {};
    if (auto made = platform::createPrivateDirectories(path.parent_path()); !made) return made;
    return platform::replaceFile(path, content);
}

}  // namespace

Result<std::string> writeIconFiles(const std::string& dataHome) {
    const auto pictures = readPictures();
    if (pictures.empty()) return Failure{std::string("the program carries no icon in ") + kIconResources};
    const std::string name = kIconNamePrefix + md5Of(pictures);
    const auto theme = std::filesystem::path(dataHome) / "icons" / "hicolor";
    for (const auto& picture : pictures) {
        const auto path = theme / sizeFolder(picture.size) / (name + ".png");
        // The first failure ends the loop. Files written before it stay, and a later call with the
        // same pictures skips them and tries the rest.
        if (const auto written = writeIfMissing(path, picture.bytes); !written) {
            return Failure{"cannot write " + path.string() + ": " + written.error().message()};
        }
    }
    return {boost::system::in_place_value, name};
}

}  // namespace varnelo::tray
