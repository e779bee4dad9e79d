/*
 * Answers questions about paths from stat, the environment and getcwd, and leaves joining and
 * folder creation to std::filesystem. Paths reach the system as the bytes they are, without
 * conversion. Failures come back as an empty optional or an error code taken from the system.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/filesystem.h"

namespace varnelo::platform {

bool exists(const std::string& path) {
    // A path with a NUL byte would be examined only up to it, and so name
    // another file than the one asked about.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    // ENOTDIR arises for "a/b" when "a" is a plain file.
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> userConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value, such as "conf", falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    return std::nullopt;
}

std::optional<std::string> workingDir() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Cuts the buffer at getcwd's NUL: "/srv" keeps 4 of the 256 characters.
            buffer.resize(std::string_view(buffer.c_str()).size());
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
        // A path of 300 bytes fails with ERANGE at 256 and fits at 512.
        buffer.resize(buffer.size() * 2);
    }
}

std::string joinPath(std::string_view dir, std::string_view name) {
    // An absolute `name` replaces `dir`: "/a" and "/b" give "/b".
    return (std::filesystem::path(dir) / name).string();
}

Result<void, std::error_code> createParentDirectories(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return {};
    return createDirectories(parent.string());
}

Result<void, std::error_code> createDirectories(const std::string& dir) {
    std::error_code error;
    // The returned bool is also false for a folder that already exists, so only `error` tells of a
    // failure.
    std::filesystem::create_directories(dir, error);
    if (error) return error;
    return {};
}

}  // namespace varnelo::platform
