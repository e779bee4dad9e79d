#pragma once

#include <chrono>
#include <string>

namespace varnelo::records {

// The stored form of a record's time, in the local zone:
// "2025-03-07 14:30:00.25+01:00". The fraction appears only when the time has
// one (up to nine digits, trailing zeros dropped); a zero offset is "+00:00".
std::string formatCreatedAt(std::chrono::system_clock::time_point when);

}  // namespace varnelo::records
