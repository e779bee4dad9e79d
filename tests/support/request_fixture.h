#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_context.h"
#include "log/event_log.h"
#include "platform/launcher.h"

namespace varnelo::testing {

// Stands in for the desktop: remembers what would have been started.
class RecordingLauncher : public platform::Launcher {
public:
    struct Call {
        std::string action;
        std::string path;
        bool operator==(const Call&) const = default;
    };

    void runCmd(std::string_view action, const std::string& path) override {
        calls.push_back({std::string(action), path});
    }

    std::vector<Call> calls;
};

class RecordingLog : public log::EventLog {
public:
    struct Line {
        log::Severity severity;
        std::string message;
        bool operator==(const Line&) const = default;
    };

    void write(log::Severity severity, std::string_view message, const std::source_location&) override {
        lines.push_back({severity, std::string(message)});
    }

    std::vector<Line> lines;
};

// Percent-encodes `value` for a query string.
std::string queryEscape(std::string_view value);

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs a GET of `target` with `headers` through `chain` and returns the reply
// that would go out.
http::Response serveGet(const std::vector<http::Handler>& chain, std::string_view target, const Headers& headers = {});

}  // namespace varnelo::testing
