#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "result/result.h"

namespace varnelo::platform {

// Paths are UTF-8 text throughout the program; each platform speaks its own
// encoding to the system.

// Whether the file system knows `path`, following links. Only "not found"
// (the file or a folder on the way; on Windows also the network path) counts
// as absent; a path that cannot be examined for another reason, such as
// denied access or a name the system rejects, counts as present. The empty
// path, one holding a NUL byte and, on Windows, one that is not valid UTF-8
// name no file and are absent. A relative path is taken from the working
// folder.
bool exists(const std::string& path);

// The user's configuration folder, nothing when it cannot be determined.
// Linux: $XDG_CONFIG_HOME if it is an absolute path, else $HOME/.config.
// Windows: the folder named by the AppData environment variable, if set and
// not empty.
std::optional<std::string> userConfigDir();

// The process's working folder, if it can be determined.
std::optional<std::string> workingDir();

// `dir` and `name` joined by the platform's separator (one, whether or not
// `dir` ends in one).
std::string joinPath(std::string_view dir, std::string_view name);

// Creates `dir` and every missing folder above it. An existing folder is no
// failure. Fails with the system's error.
Result<void, std::error_code> createDirectories(const std::string& dir);

// Creates the folder `path` names a file in, and every missing folder above
// it, as createDirectories does. A bare name is in the working folder, which
// is there.
Result<void, std::error_code> createParentDirectories(const std::string& path);

}  // namespace varnelo::platform
