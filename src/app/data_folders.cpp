#include "app/data_folders.h"

#include <filesystem>
#include <system_error>

#include "platform/filesystem.h"

namespace varnelo::app {
namespace {

constexpr const char* kDataFolderName = "VarneloDesktopServer";

}  // namespace

std::string getAppDataDir() {
    const auto configDir = platform::userConfigDir();
    if (!configDir) return platform::workingDir().value_or(".");
    return (std::filesystem::path(*configDir) / kDataFolderName).string();
}

void createAppDataDir() {
    if (!platform::userConfigDir()) return;
    // A folder that cannot be made shows up as a settings file or store that
    // cannot be opened, which is reported there.
    std::error_code ignored;
    std::filesystem::create_directories(getAppDataDir(), ignored);
}

std::string getAppLogDir() {
    if (auto dir = platform::workingDir()) return *dir;
    return getAppDataDir();
}

std::string getConfigPath() { return (std::filesystem::path(getAppDataDir()) / "config.json").string(); }

}  // namespace varnelo::app
