#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::store {

// The stored form of a record's time, in the local zone:
// "2025-03-07 14:30:00.25+01:00". The fraction appears only when the time has
// one (up to nine digits, trailing zeros dropped); a zero offset is "+00:00".
std::string formatCreatedAt(std::chrono::system_clock::time_point when);

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant a stored time stands for, so that times written under different
// offsets compare as instants: that layout with any offset and one to nine
// fraction digits (or none). Nothing for other text, an impossible date or
// time, or a year outside 1678-2261, the span a count of nanoseconds holds.
std::optional<Instant> parseCreatedAt(std::string_view text);

}  // namespace varnelo::store
