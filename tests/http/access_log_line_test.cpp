/*
 * Pins the exact text of an access log line and of the durations inside it. Both line tests set
 * the local time zone themselves, so the expected clock readings do not depend on the machine.
 */
#include "http/access_log_line.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/local_zone.h"

namespace varnelo::http {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 999999999ns is one short of a second and still reads in milliseconds. From a minute on, the
// smaller units are written even when they are zero, so 2h gives 2h0m0s.
TEST(FormatDuration, WritesTheLargestFittingUnit) {
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0ns, "0s"},         {850ns, "850ns"},           {1us, "1µs"},
        {12500ns, "12.5µs"}, {1502300ns, "1.5023ms"},    {999999999ns, "999.999999ms"},
        {2500ms, "2.5s"},    {1s + 1ns, "1.000000001s"}, {60s, "1m0s"},
        {61s, "1m1s"},       {1h + 2min + 3s, "1h2m3s"}, {2h, "2h0m0s"},
    };
    for (const auto& [duration, expected] : cases) EXPECT_EQ(formatDuration(duration), expected);
}

TEST(FormatAccessLine, LaysOutEveryColumn) {
    const testing::LocalZone utc("UTC0");
    const auto end = std::chrono::sys_days{std::chrono::year(2025) / std::chrono::March / 7} + 9h + 5min + 2s;
    const std::vector<std::string> errors{"write tcp a->b: write: broken pipe", "second"};

    // Padding counts characters, not bytes: 12.5µs fills six of the thirteen duration columns
    // although µ takes two bytes in UTF-8.
    EXPECT_EQ(formatAccessLine({end, 200, 12500ns, "127.0.0.1", "GET", "/check", "url=a%20b", nullptr}),
              "[HTTP] 2025/03/07 - 09:05:02 | 200 |        12.5µs |       127.0.0.1 | GET      \"/check?url=a%20b\"\n");
    EXPECT_EQ(formatAccessLine({end, 404, 61s, "::1", "OPTIONS", "/x\"y", "", &errors}),
              "[HTTP] 2025/03/07 - 09:05:02 | 404 |          1m1s |             ::1 | OPTIONS  \"/x\\\"y\"\n"
              "Error #01: write tcp a->b: write: broken pipe\n"
              "Error #02: second\n");
    // An address over fifteen characters or a method over seven is written whole and pushes the
    // rest to the right.
    EXPECT_EQ(formatAccessLine({end, 500, 1ns, "2001:db8:aaaa:bbbb::1234", "PROPFIND", "/", "", nullptr}),
              "[HTTP] 2025/03/07 - 09:05:02 | 500 |           1ns | 2001:db8:aaaa:bbbb::1234 | PROPFIND  \"/\"\n");
}

TEST(FormatAccessLine, ShowsTheLocalTimeToTheWholeSecond) {
    // POSIX zone strings count westward, so this zone is 5:30 ahead of UTC and 09:05:02 becomes
    // 14:35:02. The 999 ms are cut off, not rounded up to :03.
    const varnelo::testing::LocalZone zone("IST-5:30");
    const auto end = sys_days{2025y / March / 7} + 9h + 5min + 2s + 999ms;
    EXPECT_EQ(formatAccessLine({end, 200, 1ns, "127.0.0.1", "GET", "/", "", nullptr}),
              "[HTTP] 2025/03/07 - 14:35:02 | 200 |           1ns |       127.0.0.1 | GET      \"/\"\n");
}

}  // namespace
}  // namespace varnelo::http
