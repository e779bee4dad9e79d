#include "records/created_at.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/local_time.h"

namespace varnelo::records {

std::string formatCreatedAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not duration_cast: a time before 1970 still needs a fraction in [0, 1 s).
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const auto [local, utcOffsetSeconds] = platform::localTime(std::chrono::system_clock::to_time_t(seconds));

    std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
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
