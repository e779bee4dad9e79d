#include "records/created_at.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace varnelo::records {

std::string formatCreatedAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not duration_cast: a time before 1970 still needs a fraction in [0, 1 s).
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const std::tm local = fmt::localtime(seconds);

    std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    // "+hhmm", cut to whole minutes (old local mean times have leftover
    // seconds), and written "+hh:mm". Less than a minute west of UTC is no
    // offset at all: "+00:00", never "-00:00".
    std::string offset = fmt::format("{:%z}", local);
    if (offset == "-0000") offset.front() = '+';
    return text + offset.insert(3, 1, ':');
}

}  // namespace varnelo::records
