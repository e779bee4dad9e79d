#include <time.h>

#include <chrono>

#include "platform/local_time.h"

namespace varnelo::platform {
namespace {

// The UTC calendar, from the date arithmetic of the standard library.
std::tm utcCalendar(std::time_t t) {
    using namespace std::chrono;
    const sys_seconds when{seconds(t)};
    const sys_days day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(when - day);
    std::tm calendar{};
    calendar.tm_year = static_cast<int>(date.year()) - 1900;
    calendar.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    calendar.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    calendar.tm_hour = static_cast<int>(time.hours().count());
    calendar.tm_min = static_cast<int>(time.minutes().count());
    calendar.tm_sec = static_cast<int>(time.seconds().count());
    calendar.tm_wday = static_cast<int>(weekday(day).c_encoding());
    calendar.tm_yday = static_cast<int>((day - sys_days(date.year() / January / 1)).count());
    return calendar;
}

}  // namespace

LocalTime localTime(std::time_t t) {
    // The C runtime's zone: TZ when it is set, else the system's. The runtime
    // converts no time before 1970; such a time is given in the zone's
    // standard time, with no summer time.
    const __time64_t when = t;
    LocalTime local{};
    if (_localtime64_s(&local.calendar, &when) != 0) {
        // Read by the runtime's conversion just tried (msvcrt has no _get_timezone).
        const long westOfUtc = _timezone;
        return {utcCalendar(t - westOfUtc), -westOfUtc};
    }
    std::tm asUtc = local.calendar;
    local.utcOffsetSeconds = static_cast<long>(_mkgmtime64(&asUtc) - when);
    return local;
}

}  // namespace varnelo::platform
