#include "records/created_at.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/environment.h"

namespace varnelo::records {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Sets the process's local zone for as long as the object lives. The zones
// are written in the form that both glibc and the Windows C runtime read:
// name, offset west of UTC, and a summer-time name (whose rules differ
// between them, but not on the dates below).
class LocalZone {
public:
    explicit LocalZone(const char* zone) : zone_("TZ", zone) { testing::reloadTimeZone(); }
    ~LocalZone() { testing::reloadTimeZone(); }

private:
    testing::ScopedEnvironment zone_;
};

TEST(CreatedAt, LocalTimeWithShortestFractionAndNumericOffset) {
    struct Case {
        const char* zone;
        system_clock::time_point utc;
        const char* expected;
    };
    const Case cases[] = {
        {"CET-1CEST", sys_days{2024y / January / 15} + 13h + 30min + 250ms,
         "2024-01-15 14:30:00.25+01:00"},
        {"CET-1CEST", sys_days{2024y / July / 1} + 22h + 15min + 7s,
         "2024-07-02 00:15:07+02:00"},
        {"UTC0", sys_days{2024y / January / 15} + 13h + 30min + 1ns,
         "2024-01-15 13:30:00.000000001+00:00"},
        {"IST-5:30", sys_days{2024y / March / 7} + 3h + 123456789ns,
         "2024-03-07 08:30:00.123456789+05:30"},
        {"NST3:30NDT", sys_days{2024y / January / 15} + 13h + 30min + 100ms,
         "2024-01-15 10:00:00.1-03:30"},
        // Before 1970 the fraction still counts forward from the second.
        {"UTC0", sys_days{1970y / January / 1} - 500ms, "1969-12-31 23:59:59.5+00:00"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(formatCreatedAt(c.utc), c.expected) << c.zone;
    }
}

}  // namespace
}  // namespace varnelo::records
