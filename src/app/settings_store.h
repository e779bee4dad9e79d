#pragma once

#include <mutex>
#include <shared_mutex>

#include "app/server_config.h"
#include "log/event_log.h"

namespace varnelo::app {

struct SettingsReading {
    bool fileRead = false;  // false: the file is missing or cannot be read
    SettingsProblems problems;
};

// Reads the settings file into `config` and fills in the default port and
// database path, as the service does when it starts; creates nothing.
SettingsReading readSettings(ServerConfig& config);

// The settings for the whole run, read from and written to the settings file,
// under one reader/writer lock.
class SettingsStore {
public:
    // Holds the write lock for as long as it lives.
    class Writer {
    public:
        ServerConfig& config() { return store_->Config; }
        // Writes the settings file; one that cannot be written is left as it was.
        void saveConfig();

    private:
        friend class SettingsStore;
        explicit Writer(SettingsStore& store) : store_(&store), lock_(store.mu) {}
        SettingsStore* store_;
        std::unique_lock<std::shared_mutex> lock_;
    };

    // Reads the settings file (a missing or unreadable one is told and leaves
    // the defaults) and fills in the default port and database path.
    void loadConfig(log::EventLog& log);

    ServerConfig read() const;
    Writer write() { return Writer(*this); }

private:
    ServerConfig Config;
    mutable std::shared_mutex mu;
};

}  // namespace varnelo::app
