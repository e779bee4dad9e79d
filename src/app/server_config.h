#pragma once

#include <boost/json/value_from.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace varnelo::app {

// The settings, field for field the content of the settings file.
struct ServerConfig {
    std::string Port;        // "port": decimal port number
    bool IsRunning = false;  // "is_running": the HTTP service is to run
    std::string DbPath;      // "db_path": full path of the database file
    // "allowed_origins": web origins let through besides the extension's own,
    // each exact or ending in "*" for a prefix.
    std::vector<std::string> AllowedOrigins = {};
};

// The settings file's object: "port", "is_running", "db_path" and
// "allowed_origins", in this order (for boost::json::value_from).
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json, const ServerConfig& config);

// Two-space indented JSON with the keys "port", "is_running", "db_path",
// "allowed_origins" in this order and no trailing newline.
std::string encodeSettings(const ServerConfig& config);

// What reading the settings found worth telling the user.
struct SettingsProblems {
    bool allowedOriginsRejected = false;  // "allowed_origins" was not a list of texts
};

// Lenient reading: keys match without regard to case, unknown keys are
// ignored, a value of the wrong type leaves its field as it was while the
// others are taken (but an "allowed_origins" that is not a list of texts
// becomes empty), and text that is not valid JSON changes nothing.
SettingsProblems decodeSettings(std::string_view text, ServerConfig& config);

}  // namespace varnelo::app
