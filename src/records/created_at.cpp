#include "records/created_at.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/local_time.h"

namespace varnelo::records {

std::string formatCreatedAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not duration_cast: a time before 1970 still needs a fraction in [0, 1 s).
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const std::time_t whole = system_clock::to_time_t(seconds);
    const auto [local, utcOffsetSeconds] = platform::localTime(whole);

    std::string text =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    // Offsets with leftover seconds (old local mean times) are cut to minutes.
    const long offsetMinutes = utcOffsetSeconds / 60;
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    text +=
        fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace varnelo::records
