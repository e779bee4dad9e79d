#include "records/created_at.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/local_zone.h"

namespace varnelo::records {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using varnelo::testing::LocalZone;

TEST(CreatedAt, LocalTimeWithShortestFractionAndNumericOffset) {
    struct Case {
        const char* zone;
        system_clock::time_point utc;
        const char* expected;
    };
    const Case cases[] = {
        {"CET-1CEST", sys_days{2024y / January / 15} + 13h + 30min + 250ms,
         "2024-01-15 14:30:00.25+01:00"},
        {"UTC0", sys_days{2024y / January / 15} + 13h + 30min + 1ns,
         "2024-01-15 13:30:00.000000001+00:00"},
        {"IST-5:30", sys_days{2024y / March / 7} + 3h + 123456789ns,
         "2024-03-07 08:30:00.123456789+05:30"},
        {"NST3:30NDT", sys_days{2024y / January / 15} + 13h + 30min + 100ms,
         "2024-01-15 10:00:00.1-03:30"},
        // Before 1970 the fraction still counts forward from the second.
        {"UTC0", sys_days{1970y / January / 1} - 500ms, "1969-12-31 23:59:59.5+00:00"},
        // Offsets with leftover seconds, as old local mean times have: cut to
        // whole minutes, and less than a minute west of UTC is no offset.
        {"LMT-0:19:32", sys_days{1900y / January / 1} + 12h, "1900-01-01 12:19:32+00:19"},
        {"LMT+0:01:15", sys_days{1900y / January / 1} + 12h, "1900-01-01 11:58:45-00:01"},
        {"LMT+0:00:52", sys_days{1900y / January / 1} + 12h + 1ms, "1900-01-01 11:59:08.001+00:00"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(formatCreatedAt(c.utc), c.expected) << c.zone;
    }
}

TEST(CreatedAt, SummerTimeOffset) {
    LocalZone zone("CET-1CEST");
    EXPECT_EQ(formatCreatedAt(sys_days{2024y / July / 1} + 22h + 15min + 7s), "2024-07-02 00:15:07+02:00");
}

}  // namespace
}  // namespace varnelo::records
