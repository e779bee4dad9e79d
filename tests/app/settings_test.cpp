#include "app/server_config.h"

#include <gtest/gtest.h>

namespace varnelo::app {
namespace {

TEST(Settings, ReadsLeniently) {
    struct Case {
        const char* name;
        const char* text;
        ServerConfig expected;
    };
    const ServerConfig before{"1234", true, "/old.db"};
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
        ServerConfig config = before;
        decodeSettings(c.text, config);
        EXPECT_EQ(config.Port, c.expected.Port) << c.name;
        EXPECT_EQ(config.IsRunning, c.expected.IsRunning) << c.name;
        EXPECT_EQ(config.DbPath, c.expected.DbPath) << c.name;
    }
}

TEST(Settings, WritesTheFileFormatAndReadsItBack) {
    const ServerConfig config{"8899", true, "C:\\Users\\me\\<db>&.db"};
    const std::string text = encodeSettings(config);
    EXPECT_EQ(text,
              "{\n  \"port\": \"8899\",\n  \"is_running\": true,\n"
              "  \"db_path\": \"C:\\\\Users\\\\me\\\\\\u003cdb\\u003e\\u0026.db\"\n}");
    ServerConfig back;
    decodeSettings(text, back);
    EXPECT_EQ(back.Port, config.Port);
    EXPECT_EQ(back.IsRunning, config.IsRunning);
    EXPECT_EQ(back.DbPath, config.DbPath);
}

}  // namespace
}  // namespace varnelo::app
