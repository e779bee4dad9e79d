// The settings reader, held against Boost.JSON: the whole file must be one
// JSON value; keys match without regard to case; a value of the wrong kind
// leaves its setting alone; a file that is not JSON changes nothing. What it
// reads, the settings writer writes so that it reads the same again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/server_config.h"
#include "json_reference.h"
#include "require.h"

namespace varnelo::fuzz {
namespace {

std::vector<FieldValue> valuesOf(const app::ServerConfig& config) {
    return {config.Port, config.IsRunning, config.DbPath};
}

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo;
    using namespace varnelo::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const app::ServerConfig before{.Port = "port before", .IsRunning = true, .DbPath = "db_path before"};
    app::ServerConfig config = before;
    app::decodeSettings(text, config);
    const FieldSpec specs[] = {{"port", before.Port}, {"is_running", before.IsRunning}, {"db_path", before.DbPath}};
    const ExpectedDecode expected = expectDecode(text, Extent::WholeText, specs);
    const auto detail = [&] {
        return "settings: " + shown(text) + "\nread: " + shown(config.Port) + " " +
               (config.IsRunning ? "true " : "false ") + shown(config.DbPath);
    };

    if (expected.verdict == ExpectedDecode::Verdict::Invalid) {
        require(valuesOf(config) == valuesOf(before), "a file that is not JSON changes nothing", detail);
    }
    if (expected.verdict == ExpectedDecode::Verdict::Valid && expected.values) {
        require(valuesOf(config) == *expected.values, "each setting is read from its key", detail);
    }

    const std::string written = app::encodeSettings(config);
    app::ServerConfig reread{.Port = "", .IsRunning = !config.IsRunning, .DbPath = ""};
    app::decodeSettings(written, reread);
    require(valuesOf(reread) == valuesOf(config), "what is read is written back the same",
            [&] { return detail() + "\nwritten: " + shown(written); });
    return 0;
}
