#include "app/server_config.h"

#include <array>

#include "json/json_writer.h"
#include "json/object_decoder.h"

namespace varnelo::app {

std::string encodeSettings(const ServerConfig& config) {
    return json::encodeIndented({
        {"port", config.Port},
        {"is_running", config.IsRunning},
        {"db_path", config.DbPath},
    });
}

void decodeSettings(std::string_view text, ServerConfig& config) {
    const std::array<json::Field, 3> fields{{
        {"port", &config.Port},
        {"is_running", &config.IsRunning},
        {"db_path", &config.DbPath},
    }};
    // Whatever does not fit is simply not taken.
    (void)json::decodeObject(text, fields, json::Trailing::Reject);
}

}  // namespace varnelo::app
