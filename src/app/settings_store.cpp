#include "app/settings_store.h"

#include "app/data_folders.h"
#include "app/settings_file.h"
#include "platform/filesystem.h"

namespace varnelo::app {

void SettingsStore::Writer::saveConfig() {
    (void)replaceSettingsFile(getConfigPath(), encodeSettings(store_->Config));
}

void SettingsStore::loadConfig(log::EventLog& log) {
    createAppDataDir();
    Writer writer = write();
    ServerConfig& config = writer.config();
    const std::string path = getConfigPath();
    if (const auto content = readSettingsFile(path)) {
        if (decodeSettings(*content, config).allowedOriginsRejected) {
            log::logError(log, "Ignoring allowed_origins in {}: not a list of origins", path);
        }
    } else {
        log::logInfo(log, "No config found, creating default at: {}", path);
    }
    if (config.Port.empty()) config.Port = "8899";
    if (config.DbPath.empty()) {
        config.DbPath = platform::joinPath(getAppDataDir(), "varnelodesktopserver.db");
    }
}

ServerConfig SettingsStore::read() const {
    std::shared_lock lock(mu);
    return Config;
}

}  // namespace varnelo::app
