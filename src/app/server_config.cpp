/*
 * Turns the settings into indented JSON through Boost.JSON's value_from, and reads them back by a
 * table that ties each key to the field it fills.
 */
#include "app/server_config.h"

#include <array>

#include "json/json_writer.h"
#include "json/object_decoder.h"

namespace varnelo::app {

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json, const ServerConfig& config) {
    // Boost.JSON objects keep insertion order, so the order here is the order of the keys in the
    // file.
    json = boost::json::object{
        {"port", config.Port},
        {"is_running", config.IsRunning},
        {"db_path", config.DbPath},
        {"allowed_origins", boost::json::value_from(config.AllowedOrigins)},
    };
}

std::string encodeSettings(const ServerConfig& config) {
    return json::encodeIndented(boost::json::value_from(config).as_object());
}

SettingsProblems decodeSettings(std::string_view text, ServerConfig& config) {
    // Starts from the present list, so a text without the key hands the same origins back at the
    // end.
    json::TextList origins{.items = config.AllowedOrigins};
    const std::array<json::Field, 4> fields{{
        {"port", &config.Port},
        {"is_running", &config.IsRunning},
        {"db_path", &config.DbPath},
        {"allowed_origins", &origins},
    }};
    // Whatever does not fit is simply not taken.
    (void)json::decodeObject(text, fields, json::Trailing::Reject);
    // A list that cannot be read lets no web origin through.
    config.AllowedOrigins = origins.rejected ? std::vector<std::string>{} : std::move(origins.items);
    return {.allowedOriginsRejected = origins.rejected};
}

}  // namespace varnelo::app
