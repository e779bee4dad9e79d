#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "result/result.h"

namespace varnelo::log {

// "2025/03/07 09:05:02", local time.
std::string formatLogTime(std::chrono::system_clock::time_point when);

// The program log's destinations and line layout.
//
// Until a log file is attached, lines go to standard error with date and time
// only. With a file, each line goes first to the file and then to standard
// output, with the source location in the layout; a failing destination stops
// the line there, so a missing standard output never costs the file its line.
// Once the file is closed, lines go to standard output alone.
// Every line reaches each destination in one write, under one lock, so lines
// of concurrent tasks neither interleave nor change order between destinations.
class LogOutput {
public:
    LogOutput() = default;
    ~LogOutput();
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    // Opens `path` for appending (created with mode 0666 less the umask). A
    // failure leaves the destinations unchanged.
    Result<void> openFile(const std::string& path);
    void closeFile();
    bool hasFile() const;

    // "<date> <time> <file>:<line>: <message>\n" (or "<date> <time> <message>\n"
    // before a file was attached), with the message's control characters
    // escaped so that it stays one line.
    void writeProgramLine(std::string_view message, const std::source_location& where);

    // A line that carries its own layout (the access log): the file and standard
    // output while a file is open, otherwise standard output alone.
    void writeRawLine(std::string_view line);

private:
    enum class Stage { Default, File, Closed };
    void writeTo(std::string_view line);

    mutable std::mutex mutex_;
    Stage stage_ = Stage::Default;
    std::optional<platform::AppendFile> file_;
};

}  // namespace varnelo::log
