#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "result/result.h"

namespace varnelo::platform {

// Starts desktop programs on a file. The handlers of "/open" and "/show" get
// one passed in, so tests can put a recorder in its place.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Starts `action` on `path` and returns without waiting for the started
    // program: exactly "open" opens the path with its default application (a
    // folder in the file manager); any other word reveals it in the file
    // manager. A relative path is taken from the working folder. A launch that
    // cannot be done is reported as "Error running command: <reason>" on
    // standard output, and nowhere else.
    virtual void runCmd(std::string_view action, const std::string& path) = 0;

    // The same launch, for a caller that tells the user itself: why it could
    // not be done comes back instead of going to standard output. A launcher
    // that cannot tell (a test's recorder) reports success.
    virtual Result<void> launch(std::string_view action, const std::string& path) {
        runCmd(action, path);
        return {};
    }
};

// Tells of a launch that could not be done: "Error running command:
// <reason>" on standard output, in one write so that the lines of concurrent
// requests never interleave.
void reportLaunchFailure(std::string_view reason);

// The launcher of the desktop this program is built for.
std::unique_ptr<Launcher> makeDesktopLauncher();

}  // namespace varnelo::platform
