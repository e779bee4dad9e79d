#pragma once

#include <fmt/format.h>

#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace varnelo::log {

enum class Severity { Info, Error };

// Where the program's own messages go: one log line each, and on to the page.
// Handlers and other modules get this instead of the whole application.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void write(Severity severity, std::string_view message, const std::source_location& location) = 0;
};

// A format text that remembers where it was written, so each log line can name
// its own source file and line.
template <typename... Args>
struct LogFormat {
    template <typename Text>
    consteval LogFormat(const Text& text, std::source_location where = std::source_location::current())
        : format(text), location(where) {}

    fmt::format_string<Args...> format;
    std::source_location location;
};

template <typename... Args>
void logInfo(EventLog& log, LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    log.write(Severity::Info, fmt::format(format.format, std::forward<Args>(args)...), format.location);
}

template <typename... Args>
void logError(EventLog& log, LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    log.write(Severity::Error, fmt::format(format.format, std::forward<Args>(args)...), format.location);
}

}  // namespace varnelo::log
