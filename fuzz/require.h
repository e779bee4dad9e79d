#pragma once

#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace varnelo::fuzz {

// Bytes as a C string literal would show them, so a report names exactly what
// was seen.
inline std::string shown(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    return out + "\"";
}

// A property that must hold for every input. When it does not, the report says
// which and why, and the abort makes libFuzzer keep the input as a crash.
// `detail` is called only then.
template <typename Detail>
void require(bool holds, std::string_view property, Detail detail,
             std::source_location where = std::source_location::current()) {
    if (holds) return;
    fmt::print(stderr, "{}:{}: broken: {}\n{}\n", where.file_name(), where.line(), property, detail());
    std::abort();
}

inline void require(bool holds, std::string_view property,
                    std::source_location where = std::source_location::current()) {
    require(
        holds, property, [] { return std::string(); }, where);
}

}  // namespace varnelo::fuzz
