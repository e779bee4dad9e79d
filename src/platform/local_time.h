#pragma once

#include <ctime>

namespace varnelo::platform {

struct LocalTime {
    std::tm calendar;
    long utcOffsetSeconds;  // east of UTC is positive
};

// `t` in the process's local time zone, with that zone's offset from UTC at
// that moment.
LocalTime localTime(std::time_t t);

}  // namespace varnelo::platform
