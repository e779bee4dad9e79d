#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/autostart.h"
#include "platform/file_replace.h"
#include "platform/filesystem.h"
#include "platform/linux/desktop_entry.h"
#include "platform/private_directories.h"

// At login the desktop starts every entry in $XDG_CONFIG_HOME/autostart (XDG
// Autostart); ours is the application menu's entry under the same name, so a
// user's own copy of it is the one replaced or removed.

namespace varnelo::platform {
namespace {

constexpr const char* kEntryName = "app.varnelo.DesktopServer.desktop";
constexpr std::string_view kLaunch = "\nExec=varnelo-desktop-server\n";

// The menu's entry, started straight to the tray: nobody asked for the panel
// at login.
std::string autostartEntryText() {
    std::string text(desktopEntryText());
    if (const auto launch = text.find(kLaunch); launch != std::string::npos) {
        text.insert(launch + kLaunch.size() - 1, " --hidden");
    }
    return text;
}

Failure failure(std::string what, const std::error_code& error) { return {what + ": " + error.message()}; }

Result<std::string> done(std::string what) { return {boost::system::in_place_value, std::move(what)}; }

}  // namespace

Result<std::string> setAutostart(bool on) {
    const auto config = userConfigDir();
    if (!config) {
        return Failure{"cannot find the configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"};
    }
    const std::string dir = *config + "/autostart";
    const std::string path = dir + "/" + kEntryName;
    if (on) {
        if (const auto made = createPrivateDirectories(dir); !made) {
            return failure("cannot create the folder " + dir, made.error());
        }
        if (const auto written = replaceFile(path, autostartEntryText()); !written) {
            return failure("cannot write " + path, written.error());
        }
        return done("Varnelo Desktop Server will start at login (wrote " + path + ")");
    }
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        // Absent, also with a file where the folder would be: nothing starts.
        if (error != ENOENT && error != ENOTDIR) {
            return failure("cannot remove " + path, {error, std::system_category()});
        }
        return done("Varnelo Desktop Server will not start at login (there was no " + path + ")");
    }
    return done("Varnelo Desktop Server will not start at login (removed " + path + ")");
}

}  // namespace varnelo::platform
