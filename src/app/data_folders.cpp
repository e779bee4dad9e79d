#include "app/data_folders.h"

#include "platform/filesystem.h"

namespace varnelo::app {
namespace {

constexpr const char* kDataFolderName = "VarneloDesktopServer";

}  // namespace

std::string getAppDataDir() {
    const auto configDir = platform::userConfigDir();
    if (!configDir) return platform::workingDir().value_or(".");
    return platform::joinPath(*configDir, kDataFolderName);
}

void createAppDataDir() {
    if (!platform::userConfigDir()) return;
    // A folder that cannot be made shows up as a settings file or store that
    // cannot be opened, which is reported there.
    (void)platform::createDirectories(getAppDataDir());
}

std::string getAppLogDir() {
    if (auto dir = platform::workingDir()) return *dir;
    return getAppDataDir();
}

std::string getConfigPath() { return platform::joinPath(getAppDataDir(), "config.json"); }

}  // namespace varnelo::app
