/*
 * Formats log lines and sends them to a file, standard output or standard error. The stage picks
 * the layout of program lines, while the presence of the file decides whether writeTo appends to
 * it, and both change together under the mutex.
 */
#include "log/log_output.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/standard_streams.h"
#include "text/escape.h"

namespace varnelo::log {
namespace {

std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// From fmt::localtime's broken-down time, not from the time point itself,
// which fmt 10 and later write in UTC.
std::string formatLogTime(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y/%m/%d %H:%M:%S}", fmt::localtime(when));
}

LogOutput::~LogOutput() { closeFile(); }

Result<void> LogOutput::openFile(const std::string& path) {
    // Opened before the lock is taken, so other writers do not wait for the file system, and a
    // failure returns before any state changes.
    auto opened = platform::AppendFile::open(path);
    if (!opened) return Failure{fmt::format("open {}: {}", path, opened.error().message)};
    std::lock_guard lock(mutex_);
    file_ = std::move(*opened);
    stage_ = Stage::File;
    return {};
}

void LogOutput::closeFile() {
    std::lock_guard lock(mutex_);
    // Closing without a file leaves the stage at Default, so program lines keep going to standard
    // error.
    if (!file_) return;
    file_.reset();
    stage_ = Stage::Closed;
}

bool LogOutput::hasFile() const {
    std::lock_guard lock(mutex_);
    return file_.has_value();
}

void LogOutput::writeProgramLine(std::string_view text, const std::source_location& where) {
    const std::string time = formatLogTime(std::chrono::system_clock::now());
    const std::string message = text::escapeControls(text);
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::Default) {
        platform::writeStandardError(fmt::format("{} {}\n", time, message));
        return;
    }
    writeTo(fmt::format("{} {}:{}: {}\n", time, baseName(where.file_name()), where.line(), message));
}

// The line is passed on unchanged, so the caller supplies the line break and any escaping.
void LogOutput::writeRawLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    writeTo(line);
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would
// deadlock.
void LogOutput::writeTo(std::string_view line) {
    if (file_ && !file_->append(line)) return;
    platform::writeStandardOutput(line);
}

}  // namespace varnelo::log
