/*
 * Loads the settings from disk into the shared Config and fills gaps with defaults, which stay in
 * memory until saveConfig writes them. Changes go through a Writer, which holds mu exclusively,
 * while read hands out copies.
 */
#include "app/settings_store.h"

#include "app/data_folders.h"
#include "app/settings_file.h"
#include "platform/filesystem.h"

namespace varnelo::app {

void SettingsStore::Writer::saveConfig() { (void)replaceSettingsFile(getConfigPath(), encodeSettings(store_->Config)); }

SettingsReading readSettings(ServerConfig& config) {
    SettingsReading reading;
    if (const auto content = readSettingsFile(getConfigPath())) {
        reading.fileRead = true;
        reading.problems = decodeSettings(*content, config);
    }
    // Tested after decoding, so a file with an empty "port" gets 8899 just as one without the key
    // does.
    if (config.Port.empty()) config.Port = "8899";
    if (config.DbPath.empty()) {
        config.DbPath = platform::joinPath(getAppDataDir(), "varnelodesktopserver.db");
    }
    return reading;
}

void SettingsStore::loadConfig(log::EventLog& log) {
    createAppDataDir();
    // Held to the end of the function, so no reader sees half-loaded settings; calling read() on
    // this thread meanwhile would lock mu twice.
    Writer writer = write();
    const SettingsReading reading = readSettings(writer.config());
    if (!reading.fileRead) {
        log::logInfo(log, "No config found, creating default at: {}", getConfigPath());
    } else if (reading.problems.allowedOriginsRejected) {
        log::logError(log, "Ignoring allowed_origins in {}: not a list of origins", getConfigPath());
    }
}

ServerConfig SettingsStore::read() const {
    std::shared_lock lock(mu);
    return Config;
}

}  // namespace varnelo::app
