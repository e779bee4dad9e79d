/*
 * Checks the reading and writing of settings text without starting an application. decodeSettings
 * changes a config that the caller hands in, so the tests look both at what was read and at what
 * was left alone. Problems with the origin list come back separately, as the function's result.
 * The last test pins the exact text of encodeSettings and feeds it back through decodeSettings.
 */
#include "app/server_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelo::app {
namespace {

TEST(Settings, ReadsLeniently) {
    struct Case {
        const char* name;
        const char* text;
        ServerConfig expected;
    };
    // These values differ from those in the texts, except for a flag that stays true, so a setting
    // left alone can be told from one that was read.
    const ServerConfig before{"1234", true, "/old.db"};
    // A value of the wrong kind costs just that setting: a numeric port leaves "1234" while flag
    // and path are still taken. Text that is not one complete JSON object changes nothing, even if
    // a readable port comes before the damage.
    const Case cases[] = {
        {"all", R"({"port":"9000","is_running":false,"db_path":"/d.db"})", {"9000", false, "/d.db"}},
        {"letter_case", R"({"PORT":"9001","Is_Running":false,"DB_PATH":"/x"})", {"9001", false, "/x"}},
        {"unknown_keys", R"({"port":"1","theme":"dark"})", {"1", true, "/old.db"}},
        {"number_port", R"({"port":9000,"is_running":false,"db_path":"/n"})", {"1234", false, "/n"}},
        {"string_flag", R"({"is_running":"yes","port":"2"})", {"2", true, "/old.db"}},
        {"empty_port", R"({"port":""})", {"", true, "/old.db"}},
        {"not_json", "port=9000", before},
        {"truncated", R"({"port":"9000")", before},
        {"trailing_garbage", R"({"port":"9000"} x)", before},
        {"array", R"(["port"])", before},
        {"empty_file", "", before},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh copy, so nothing read earlier carries over.
        ServerConfig config = before;
        decodeSettings(c.text, config);
        EXPECT_EQ(config.Port, c.expected.Port) << c.name;
        EXPECT_EQ(config.IsRunning, c.expected.IsRunning) << c.name;
        EXPECT_EQ(config.DbPath, c.expected.DbPath) << c.name;
    }
}

TEST(Settings, ReadsAllowedOriginsOnlyAsAListOfTexts) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> origins;
        bool rejected;
    };
    const Case cases[] = {
        {"list",
         R"({"allowed_origins":["https://a.example", "http://localhost:*"]})",
         {"https://a.example", "http://localhost:*"},
         false},
        {"letter_case", R"({"Allowed_Origins":["*"]})", {"*"}, false},
        {"empty_list", R"({"allowed_origins":[]})", {}, false},
        {"absent", R"({"port":"1"})", {}, false},
        {"null", R"({"allowed_origins":null})", {}, false},
        {"text", R"({"allowed_origins":"https://a.example"})", {}, true},
        {"number_inside", R"({"allowed_origins":["https://a.example", 7]})", {}, true},
        {"nested_list", R"({"allowed_origins":[["https://a.example"]]})", {}, true},
        {"object", R"({"allowed_origins":{"https://a.example":true}})", {}, true},
    };
    for (const Case& c : cases) {
        ServerConfig config;
        const SettingsProblems problems = decodeSettings(c.text, config);
        EXPECT_EQ(config.AllowedOrigins, c.origins) << c.name;
        EXPECT_EQ(problems.allowedOriginsRejected, c.rejected) << c.name;
    }

    // A list that cannot be read takes nothing from the other settings.
    ServerConfig config;
    // The bad list stands between the other keys, so settings before and after it are both shown
    // to survive.
    const char* text = R"({"port":"9000","allowed_origins":[1],"is_running":true,"db_path":"/d.db"})";
    EXPECT_TRUE(decodeSettings(text, config).allowedOriginsRejected);
    EXPECT_EQ(config.Port, "9000");
    EXPECT_TRUE(config.IsRunning);
    EXPECT_EQ(config.DbPath, "/d.db");
}

TEST(Settings, WritesTheFileFormatAndReadsItBack) {
    const ServerConfig config{"8899", true, "C:\\Users\\me\\<db>&.db", {}};
    const std::string text = encodeSettings(config);
    EXPECT_EQ(text,
              "{\n  \"port\": \"8899\",\n  \"is_running\": true,\n"
              "  \"db_path\": \"C:\\\\Users\\\\me\\\\\\u003cdb\\u003e\\u0026.db\",\n"
              "  \"allowed_origins\": []\n}");

    const ServerConfig withOrigins{"8899", false, "/d.db", {"https://a.example", "http://localhost:*"}};
    EXPECT_EQ(encodeSettings(withOrigins),
              "{\n  \"port\": \"8899\",\n  \"is_running\": false,\n  \"db_path\": \"/d.db\",\n"
              "  \"allowed_origins\": [\"https://a.example\", \"http://localhost:*\"]\n}");

    for (const ServerConfig& written : {config, withOrigins}) {
        // Starts from a default config rather than a copy of the written one, so a port, path or
        // origin that matches must have come through the text.
        ServerConfig back;
        decodeSettings(encodeSettings(written), back);
        EXPECT_EQ(back.Port, written.Port);
        EXPECT_EQ(back.IsRunning, written.IsRunning);
        EXPECT_EQ(back.DbPath, written.DbPath);
        EXPECT_EQ(back.AllowedOrigins, written.AllowedOrigins);
    }
}

}  // namespace
}  // namespace varnelo::app
