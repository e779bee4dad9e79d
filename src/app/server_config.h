#pragma once

#include <string>
#include <string_view>

namespace varnelo::app {

// The settings, field for field the content of the settings file.
struct ServerConfig {
    std::string Port;       // "port": decimal port number
    bool IsRunning = false; // "is_running": the HTTP service is to run
    std::string DbPath;     // "db_path": full path of the database file
};

// Two-space indented JSON with the keys "port", "is_running", "db_path" in this
// order and no trailing newline.
std::string encodeSettings(const ServerConfig& config);

// Lenient reading: keys match without regard to case, unknown keys are
// ignored, a value of the wrong type leaves its field as it was while the
// others are taken, and text that is not valid JSON changes nothing.
void decodeSettings(std::string_view text, ServerConfig& config);

}  // namespace varnelo::app
