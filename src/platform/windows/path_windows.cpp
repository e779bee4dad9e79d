#include "platform/windows/path_windows.h"

#include <algorithm>
#include <vector>

#include "text/ascii_case.h"
#include "text/path_elements.h"

namespace varnelo::platform {

namespace {

enum class VolumeKind { None, Drive, Share, Device };

struct Volume {
    VolumeKind kind = VolumeKind::None;
    std::size_t length = 0;
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Index of the first separator at or after `from`, or the path's size.
std::size_t separatorFrom(std::string_view path, std::size_t from) {
    const auto it = std::find_if(path.begin() + std::min(from, path.size()), path.end(), isSeparator);
    return static_cast<std::size_t>(it - path.begin());
}

// A device path's volume: the prefix and the device's name, and for "UNC"
// also the server and share, so that ".." can never climb out of them.
std::size_t deviceVolumeEnd(std::string_view path, std::size_t nameStart) {
    std::size_t end = separatorFrom(path, nameStart);
    if (!text::equalsIgnoringAsciiCase(path.substr(nameStart, end - nameStart), "UNC")) return end;
    for (int part = 0; part < 2 && end < path.size(); ++part) end = separatorFrom(path, end + 1);
    return end;
}

Volume findVolume(std::string_view path) {
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') {
        return {VolumeKind::Drive, 2};
    }
    if (path.starts_with("\\??\\")) return {VolumeKind::Device, deviceVolumeEnd(path, 4)};
    if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return {};

    const bool devicePrefix =
        path.size() >= 3 && (path[2] == '.' || path[2] == '?') && (path.size() == 3 || isSeparator(path[3]));
    if (devicePrefix) {
        return {VolumeKind::Device, deviceVolumeEnd(path, std::min<std::size_t>(4, path.size()))};
    }
    const std::size_t serverEnd = separatorFrom(path, 2);
    if (serverEnd == 2 || serverEnd == path.size()) return {};
    const std::size_t shareEnd = separatorFrom(path, serverEnd + 1);
    if (shareEnd == serverEnd + 1) return {};
    return {VolumeKind::Share, shareEnd};
}

}  // namespace

std::size_t windowsVolumeNameLength(std::string_view path) { return findVolume(path).length; }

std::string cleanWindowsPath(std::string_view path) {
    const Volume volume = findVolume(path);
    std::string cleaned(path.substr(0, volume.length));
    std::replace(cleaned.begin(), cleaned.end(), '/', '\\');

    std::string_view rest = path.substr(volume.length);
    const bool rooted = !rest.empty() && isSeparator(rest.front());
    const std::string_view firstElement = rest.substr(0, separatorFrom(rest, 0));

    std::vector<std::string_view> elements;
    while (!rest.empty()) {
        const std::size_t end = separatorFrom(rest, 0);
        const std::string_view element = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));

        text::appendPathElement(elements, element, rooted);
    }

    // A share or device named alone stays as it is: "\\s\sh." or "\\.\C:."
    // would name something else.
    const bool bareVolume = volume.kind == VolumeKind::Share || volume.kind == VolumeKind::Device;
    if (!rooted && elements.empty()) return bareVolume ? cleaned : cleaned + ".";

    if (volume.kind == VolumeKind::None) {
        // Without these guards "a\..\c:x" would come out as a drive path and
        // "\x\..\??\C:\y" as an NT device path.
        if (!rooted && elements.front().find(':') != std::string_view::npos && elements.front() != firstElement) {
            cleaned = ".\\";
        } else if (rooted && !elements.empty() && elements.front().starts_with("??")) {
            cleaned = "\\.";
        }
    }
    if (rooted) cleaned += '\\';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) cleaned += '\\';
        cleaned += elements[i];
    }
    return cleaned;
}

}  // namespace varnelo::platform
