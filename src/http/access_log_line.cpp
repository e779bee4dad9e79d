/*
 * Builds the access-log text of one request: a line of aligned columns, then a line for each
 * error. Durations are formatted with integers alone, so no digit is lost to rounding. They are
 * then padded by characters, not bytes, because "µ" takes two bytes.
 */
#include "http/access_log_line.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "text/escape.h"

namespace varnelo::http {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of value / 10^digits.
std::string decimal(std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string out = std::to_string(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction == 0) return out;
    // The leading zeros matter: 1'050 ns leaves the fraction 50, which becomes "050" and then
    // "05", giving 1.05 and not 1.5.
    std::string tail = fmt::format("{:0{}}", fraction, digits);
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    return out + "." + tail;
}

std::size_t columnsOf(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes look like 10xxxxxx and add no column: "12.5µs" is 7 bytes but 6
        // columns.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

std::string padLeft(std::string_view text, std::size_t width) {
    const std::size_t columns = columnsOf(text);
    std::string out(columns < width ? width - columns : 0, ' ');
    return out.append(text);
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds duration) {
    // A negative duration counts as zero; cast as it is, it would wrap to a huge one.
    const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    if (ns == 0) return "0s";
    if (ns < 1'000) return std::to_string(ns) + "ns";
    if (ns < 1'000'000) return decimal(ns, 3) + "µs";
    if (ns < 1'000'000'000) return decimal(ns, 6) + "ms";
    const std::uint64_t totalSeconds = ns / 1'000'000'000;
    const std::uint64_t hours = totalSeconds / 3600;
    const std::uint64_t minutes = totalSeconds / 60 % 60;
    std::string out;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Once there are hours, minutes are written even when zero: one hour is "1h0m0s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    // The remainder holds seconds and fraction together: 62.5 s leaves 2'500'000'000, giving
    // "1m2.5s".
    return out + decimal(ns % 60'000'000'000, 9) + "s";
}

std::string formatAccessLine(const AccessRecord& record) {
    std::string target(record.path);
    if (!record.rawQuery.empty()) target.append("?").append(record.rawQuery);
    std::string line =
        fmt::format("[HTTP] {:%Y/%m/%d - %H:%M:%S} | {:>3} | {} | {} | {:<7}  {}\n", fmt::localtime(record.end),
                    record.status, padLeft(formatDuration(record.latency), 13), padLeft(record.clientAddress, 15),
                    record.method, text::quoteForLog(target));
    if (record.errors != nullptr) {
        for (std::size_t i = 0; i < record.errors->size(); ++i) {
            line += fmt::format("Error #{:02}: {}\n", i + 1, (*record.errors)[i]);
        }
    }
    return line;
}

}  // namespace varnelo::http
