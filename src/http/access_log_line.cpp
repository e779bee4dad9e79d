#include "http/access_log_line.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "json/utf8.h"

namespace varnelo::http {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of value / 10^digits.
std::string decimal(std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string out = std::to_string(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction == 0) return out;
    std::string tail = fmt::format("{:0{}}", fraction, digits);
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    return out + "." + tail;
}

// Characters shown escaped although they are valid: controls, format
// characters, separators other than the blank, private use and
// non-characters.
bool isPrintable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    if (c <= 0xA0 || c == 0xAD) return false;
    if (c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F)) return false;
    if ((c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
    if (c >= 0xF0000) return false;
    return true;
}

std::size_t columnsOf(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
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
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    return out + decimal(ns % 60'000'000'000, 9) + "s";
}

std::string quoteForLog(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {  // the common case, as it is
            out += text[i++];
            continue;
        }
        const json::DecodedRune rune = json::decodeRune(text.substr(i));
        if (rune.length == 0) {
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        const char32_t c = rune.code;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintable(c)) {
            out.append(text.substr(i, rune.length));
        } else if (c == '\a') {
            out += "\\a";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\v') {
            out += "\\v";
        } else if (c < 0x80) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
        i += rune.length;
    }
    return out + "\"";
}

std::string formatAccessLine(const AccessRecord& record) {
    std::string target(record.path);
    if (!record.rawQuery.empty()) target.append("?").append(record.rawQuery);
    std::string line =
        fmt::format("[HTTP] {:%Y/%m/%d - %H:%M:%S} | {:>3} | {} | {} | {:<7}  {}\n", fmt::localtime(record.end),
                    record.status, padLeft(formatDuration(record.latency), 13), padLeft(record.clientAddress, 15),
                    record.method, quoteForLog(target));
    if (record.errors != nullptr) {
        for (std::size_t i = 0; i < record.errors->size(); ++i) {
            line += fmt::format("Error #{:02}: {}\n", i + 1, (*record.errors)[i]);
        }
    }
    return line;
}

}  // namespace varnelo::http
