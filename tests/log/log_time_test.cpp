/*
 * Checks that formatLogTime renders a UTC instant as local time in the zone set by LocalZone, cut
 * to whole seconds.
 */
#include "log/log_output.h"

#include <gtest/gtest.h>

#include "support/local_zone.h"

namespace varnelo::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using varnelo::testing::LocalZone;

TEST(LogTime, LocalTimeToTheWholeSecond) {
    struct Case {
        const char* zone;
        system_clock::time_point utc;
        const char* expected;
    };
    // POSIX zone strings count hours west of Greenwich, so IST-5:30 is ahead of UTC: 20:00 becomes
    // 01:30 on the next day. NST3:30NDT is behind, so 01:00 goes back to 21:30 in the previous
    // year.
    const Case cases[] = {
        {"UTC0", sys_days{2025y / March / 7} + 9h + 5min + 2s, "2025/03/07 09:05:02"},
        // The fraction is dropped, never rounded up into the next second.
        {"UTC0", sys_days{2025y / March / 7} + 9h + 5min + 2s + 999999999ns, "2025/03/07 09:05:02"},
        {"IST-5:30", sys_days{2025y / March / 7} + 20h, "2025/03/08 01:30:00"},
        {"NST3:30NDT", sys_days{2025y / January / 1} + 1h, "2024/12/31 21:30:00"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(formatLogTime(c.utc), c.expected) << c.zone;
    }
}

}  // namespace
}  // namespace varnelo::log
