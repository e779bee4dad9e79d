/*
 * Converts through localtime_r, which fills the caller's own struct, and takes the offset from its
 * tm_gmtoff.
 */
#include "platform/local_time.h"

namespace varnelo::platform {

LocalTime localTime(std::time_t t) {
    LocalTime local{};
    localtime_r(&t, &local.calendar);
    local.utcOffsetSeconds = local.calendar.tm_gmtoff;
    return local;
}

}  // namespace varnelo::platform
