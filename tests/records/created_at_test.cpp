#include "records/created_at.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace varnelo::records {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Sets the process's local zone for as long as the object lives.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

TEST(CreatedAt, LocalTimeWithShortestFractionAndNumericOffset) {
    struct Case {
        const char* zone;
        system_clock::time_point utc;
        const char* expected;
    };
    const Case cases[] = {
        {"Europe/Paris", sys_days{2024y / January / 15} + 13h + 30min + 250ms,
         "2024-01-15 14:30:00.25+01:00"},
        {"Europe/Paris", sys_days{2024y / July / 1} + 22h + 15min + 7s,
         "2024-07-02 00:15:07+02:00"},
        {"UTC", sys_days{2024y / January / 15} + 13h + 30min + 1ns,
         "2024-01-15 13:30:00.000000001+00:00"},
        {"Asia/Kolkata", sys_days{2024y / March / 7} + 3h + 123456789ns,
         "2024-03-07 08:30:00.123456789+05:30"},
        {"America/St_Johns", sys_days{2024y / January / 15} + 13h + 30min + 100ms,
         "2024-01-15 10:00:00.1-03:30"},
        // Before 1970 the fraction still counts forward from the second.
        {"UTC", sys_days{1970y / January / 1} - 500ms, "1969-12-31 23:59:59.5+00:00"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(formatCreatedAt(c.utc), c.expected) << c.zone;
    }
}

}  // namespace
}  // namespace varnelo::records
