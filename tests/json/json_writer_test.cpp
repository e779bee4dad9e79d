/*
 * Pins the exact output of the two JSON writers: a compact one that sorts its keys, and an
 * indented one that keeps the order given.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

namespace varnelo::json {
namespace {

TEST(EncodeCompactSorted, SortsKeysByteWiseWithoutBlanks) {
    EXPECT_EQ(encodeCompactSorted({{"status", std::string("present")},
                                   {"path", std::string("/p")},
                                   {"id", std::uint64_t{7}},
                                   {"exists", true}}),
              R"({"exists":true,"id":7,"path":"/p","status":"present"})");
    // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62, so B comes before a_b
    // and b.
    EXPECT_EQ(encodeCompactSorted({{"b", false}, {"B", true}, {"a_b", std::int64_t{-1}}}),
              R"({"B":true,"a_b":-1,"b":false})");
    EXPECT_EQ(encodeCompactSorted({}), "{}");
}

TEST(EncodeIndented, KeepsOrderTwoSpacesNoTrailingNewline) {
    EXPECT_EQ(
        encodeIndented({{"port", std::string("8899")}, {"is_running", false}, {"db_path", std::string("C:\\x<y>&z")}}),
        "{\n  \"port\": \"8899\",\n  \"is_running\": false,\n  \"db_path\": \"C:\\\\x\\u003cy\\u003e\\u0026z\"\n}");
}

}  // namespace
}  // namespace varnelo::json
