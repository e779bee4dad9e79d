#pragma once

#include <optional>
#include <string>

namespace varnelo::platform {

// Whether the file system knows `path`, following links. Only "not found"
// (the file or a folder on the way) counts as absent; a path that cannot be
// examined for another reason, such as denied access, counts as present.
// The empty path, and one holding a NUL byte, are absent. A relative path is taken from the working folder.
bool exists(const std::string& path);

// The user's configuration folder: $XDG_CONFIG_HOME if it is an absolute path,
// else $HOME/.config; nothing when neither can be determined.
std::optional<std::string> userConfigDir();

// The process's working folder, if it can be determined.
std::optional<std::string> workingDir();

}  // namespace varnelo::platform
