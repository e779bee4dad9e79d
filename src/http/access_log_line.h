#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::http {

// "850ns", "12.5µs", "1.5023ms", "2.5s", "1m0s", "1h2m3s"; zero is "0s".
std::string formatDuration(std::chrono::nanoseconds duration);

struct AccessRecord {
    std::chrono::system_clock::time_point end;
    unsigned status = 0;
    std::chrono::nanoseconds latency{0};
    std::string_view clientAddress;
    std::string_view method;
    std::string_view path;      // decoded
    std::string_view rawQuery;  // as received
    const std::vector<std::string>* errors = nullptr;
};

// One access-log line, newline-terminated, followed by one "Error #NN: ..."
// line per failure of the request:
// [HTTP] 2025/03/07 - 09:05:02 | 200 |      12.5µs |       127.0.0.1 | GET      "/check?url=x"
std::string formatAccessLine(const AccessRecord& record);

}  // namespace varnelo::http
