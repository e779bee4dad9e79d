#include "records_command/folder_prefix.h"

#include "platform/name_case.h"

namespace varnelo::records_command {

namespace {

bool isSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// Names compare as a whole, not byte by byte: a letter and its other case
// may differ in length in UTF-8 ("ⱥ" and "Ⱥ").
bool sameName(std::string_view a, std::string_view b, PathStyle style) {
    return style == PathStyle::Posix ? a == b : platform::sameWindowsName(a, b);
}

// Where the name that starts at `from` ends: at the next separator or the end.
std::size_t nameEnd(std::string_view path, std::size_t from, PathStyle style) {
    while (from < path.size() && !isSeparator(path[from], style)) ++from;
    return from;
}

// The folder without trailing separators, unless it is nothing but them (a root).
std::string_view trimmed(std::string_view folder, PathStyle style) {
    while (folder.size() > 1 && isSeparator(folder.back(), style)) folder.remove_suffix(1);
    return folder;
}

// Where the rest of `path` starts after `folder`, if `path` is within it.
std::optional<std::size_t> restOf(std::string_view path, std::string_view folder, PathStyle style) {
    folder = trimmed(folder, style);
    if (folder.empty()) return std::nullopt;
    // Separator for separator and whole name for whole name, so that the
    // folder's last name is never a part of one of the path's.
    std::size_t at = 0;
    for (std::size_t i = 0; i < folder.size();) {
        if (isSeparator(folder[i], style)) {
            if (at == path.size() || !isSeparator(path[at], style)) return std::nullopt;
            ++at;
            ++i;
            continue;
        }
        const std::size_t folderEnd = nameEnd(folder, i, style);
        const std::size_t pathEnd = nameEnd(path, at, style);
        if (!sameName(path.substr(at, pathEnd - at), folder.substr(i, folderEnd - i), style)) return std::nullopt;
        at = pathEnd;
        i = folderEnd;
    }
    return at;
}

std::size_t lastSeparator(std::string_view path, PathStyle style) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1], style)) return i - 1;
    }
    return std::string_view::npos;
}

}  // namespace

bool isWithinFolder(std::string_view path, std::string_view folder, PathStyle style) {
    return restOf(path, folder, style).has_value();
}

std::optional<std::string> relocatedPath(std::string_view path, std::string_view from, std::string_view to,
                                         PathStyle style) {
    const auto rest = restOf(path, from, style);
    if (!rest) return std::nullopt;
    std::string_view tail = path.substr(*rest);
    to = trimmed(to, style);
    // A root ("/") already ends in the separator that the rest starts with.
    if (!to.empty() && isSeparator(to.back(), style) && !tail.empty() && isSeparator(tail.front(), style)) {
        tail.remove_prefix(1);
    } else if (!to.empty() && !isSeparator(to.back(), style) && !tail.empty() && !isSeparator(tail.front(), style)) {
        // `from` was a root: the rest starts with a name.
        return std::string(to) + (style == PathStyle::Windows ? "\\" : "/") + std::string(tail);
    }
    return std::string(to) + std::string(tail);
}

std::string_view folderOf(std::string_view path, PathStyle style) {
    const std::size_t at = lastSeparator(path, style);
    if (at == std::string_view::npos) return {};
    return path.substr(0, at == 0 ? 1 : at);
}

std::string_view nameOf(std::string_view path, PathStyle style) {
    const std::size_t at = lastSeparator(path, style);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace varnelo::records_command
