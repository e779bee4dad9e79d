/*
 * Converts between points in time and the stored text, a local time with its UTC offset.
 * Formatting writes the fraction only as long as needed, and parsing accepts one to nine digits,
 * so the two fit together. The offset in the text is what lets parsing recover the instant without
 * knowing the time zone.
 */
#include "store/created_at.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <optional>

#include "platform/local_time.h"

namespace varnelo::store {

std::string formatCreatedAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not duration_cast: a time before 1970 still needs a fraction in [0, 1 s).
    const auto seconds = floor<std::chrono::seconds>(when);
    // For a quarter second before 1970, `seconds` is -1 and this is 750000000.
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const auto [local, utcOffsetSeconds] = platform::localTime(std::chrono::system_clock::to_time_t(seconds));

    std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
    // The nine-digit padding keeps leading zeros: 1500000 ns becomes "001500000", then ".0015". A
    // zero fraction is left out whole, since trimming it would leave a bare dot, which parsing
    // refuses.
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    // Offsets with leftover seconds (old local mean times) are cut to minutes.
    const long offsetMinutes = utcOffsetSeconds / 60;
    // The sign is written separately, so hours and minutes are split from a positive number:
    // -12600 s is -210 minutes, giving "-03:30".
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    text += fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

namespace {

// The decimal number in text[from, from + count), which must be all digits.
std::optional<int> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
    // Text that is too short fails here, so callers can ask for fixed positions without checking
    // the length first.
    if (from + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool charAt(std::string_view text, std::size_t at, char expected) { return at < text.size() && text[at] == expected; }

}  // namespace

std::optional<Instant> parseCreatedAt(std::string_view text) {
    using namespace std::chrono;
    // "YYYY-MM-DD HH:MM:SS", then ".F" with 1 to 9 digits, then "+HH:MM" or "-HH:MM".
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, '-') || !charAt(text, 7, '-') ||
        !charAt(text, 10, ' ') || !charAt(text, 13, ':') || !charAt(text, 16, ':')) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (charAt(text, at, '.')) {
        const std::size_t first = ++at;
        // Stops after nine digits; a tenth is then found where the sign should be, and the text is
        // refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 9) {
            fraction = fraction * 10 + (text[at] - '0');
            ++at;
        }
        if (at == first) return std::nullopt;
        // Scales to nanoseconds: ".5" is read as 5 and multiplied by ten eight times, giving
        // 500000000.
        for (std::size_t digits = at - first; digits < 9; ++digits) fraction *= 10;
    }
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const bool west = text[at] == '-';
    const auto offsetHours = digitsAt(text, at + 1, 2), offsetMinutes = digitsAt(text, at + 4, 2);
    // The offset takes six characters and must end the text, so anything trailing is refused.
    if (!offsetHours || !offsetMinutes || !charAt(text, at + 3, ':') || at + 6 != text.size()) return std::nullopt;

    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // `ok` refuses days such as 30 February. A signed 64-bit count of nanoseconds from 1970
    // reaches from 1677 into 2262, so the years allowed here fit whole, with room for the offset.
    if (!date.ok() || *year < 1678 || *year > 2261 || *hour > 23 || *minute > 59 || *second > 59 || *offsetHours > 23 ||
        *offsetMinutes > 59) {
        return std::nullopt;
    }
    const minutes offset = hours(*offsetHours) + minutes(*offsetMinutes);
    const Instant local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + nanoseconds(fraction);
    // Local time is UTC plus the offset, so the offset is taken off again: 12:00 at "+02:00" is
    // 10:00 UTC, and at "-03:30" it is 15:30.
    return west ? local + offset : local - offset;
}

}  // namespace varnelo::store
