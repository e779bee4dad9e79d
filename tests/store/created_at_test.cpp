#include "store/created_at.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/local_zone.h"

namespace varnelo::store {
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
        {"CET-1CEST", sys_days{2024y / January / 15} + 13h + 30min + 250ms, "2024-01-15 14:30:00.25+01:00"},
        {"UTC0", sys_days{2024y / January / 15} + 13h + 30min + 1ns, "2024-01-15 13:30:00.000000001+00:00"},
        {"IST-5:30", sys_days{2024y / March / 7} + 3h + 123456789ns, "2024-03-07 08:30:00.123456789+05:30"},
        {"NST3:30NDT", sys_days{2024y / January / 15} + 13h + 30min + 100ms, "2024-01-15 10:00:00.1-03:30"},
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

// Each stored form reads back as the instant it was written for, whatever the
// zone was; fractions shortened by formatCreatedAt keep their value.
TEST(CreatedAt, ParsesBackTheInstantItWasFormattedFrom) {
    // Rules rather than zone names, which only glibc reads.
    const char* zones[] = {"CET-1CEST", "UTC0", "IST-5:30", "NST3:30NDT", "LINT-14"};
    const system_clock::time_point instants[] = {
        sys_days{2024y / January / 15} + 13h + 30min + 250ms,
        sys_days{2024y / July / 1} + 22h + 15min + 7s,
        sys_days{2024y / March / 7} + 3h + 123456789ns,
        sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms,
    };
    for (const char* name : zones) {
        LocalZone zone(name);
        for (const auto when : instants) {
            const std::string text = formatCreatedAt(when);
            EXPECT_EQ(parseCreatedAt(text), std::optional<Instant>(when)) << name << " " << text;
        }
    }
}

TEST(CreatedAt, ComparesAcrossOffsetsAsInstants) {
    // Earlier on the clock face, later in fact.
    const auto summer = parseCreatedAt("2024-10-27 02:30:00+02:00");
    const auto winter = parseCreatedAt("2024-10-27 02:10:00+01:00");
    ASSERT_TRUE(summer && winter);
    EXPECT_LT(*summer, *winter);
    EXPECT_EQ(parseCreatedAt("2024-01-15 10:00:00.1-03:30"), parseCreatedAt("2024-01-15 13:30:00.100+00:00"));
}

TEST(CreatedAt, RefusesTextOutsideTheLayout) {
    const char* refused[] = {
        "",
        "2024-01-15 14:30:00",        // no offset
        "2024-01-15T14:30:00+01:00",  // another separator
        "2024-01-15 14:30:00Z",
        "2024-01-15 14:30:00+0100",
        "2024-01-15 14:30:00.+01:00",            // a point without digits
        "2024-01-15 14:30:00.1234567891+01:00",  // ten digits
        "2024-02-30 14:30:00+01:00",             // no such day
        "2024-01-15 24:00:00+01:00",
        "2024-01-15 14:60:00+01:00",
        "2024-01-15 14:30:60+01:00",
        "2024-01-15 14:30:00+24:00",
        "1677-12-31 23:59:59+00:00",  // beyond a count of nanoseconds
        "2262-01-01 00:00:00+00:00",
        "2024-01-15 14:30:00+01:00 ",
        "+024-01-15 14:30:00+01:00",
    };
    for (const char* text : refused) EXPECT_EQ(parseCreatedAt(text), std::nullopt) << text;
    EXPECT_TRUE(parseCreatedAt("1678-01-01 00:00:00+00:00"));
    EXPECT_TRUE(parseCreatedAt("2261-12-31 23:59:59.999999999-00:00"));
}

}  // namespace
}  // namespace varnelo::store
