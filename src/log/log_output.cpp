#include "log/log_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "log/line_escape.h"
#include "text/ascii_case.h"

namespace varnelo::log {
namespace {

// Writes all of `data` with as few writes as the descriptor allows (one for a
// regular file or a pipe line under PIPE_BUF). Returns false on failure.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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

std::string LogOutput::openFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fmt::format("open {}: {}", path, text::lowercaseFirst(std::strerror(errno)));
    std::lock_guard lock(mutex_);
    if (fileFd_ >= 0) ::close(fileFd_);
    fileFd_ = fd;
    stage_ = Stage::File;
    return {};
}

void LogOutput::closeFile() {
    std::lock_guard lock(mutex_);
    if (fileFd_ < 0) return;
    ::close(fileFd_);
    fileFd_ = -1;
    stage_ = Stage::Closed;
}

bool LogOutput::hasFile() const {
    std::lock_guard lock(mutex_);
    return fileFd_ >= 0;
}

void LogOutput::writeProgramLine(std::string_view text, const std::source_location& where) {
    const std::string time = formatLogTime(std::chrono::system_clock::now());
    const std::string message = escapeControls(text);
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::Default) {
        writeAll(STDERR_FILENO, fmt::format("{} {}\n", time, message));
        return;
    }
    writeTo(fmt::format("{} {}:{}: {}\n", time, baseName(where.file_name()), where.line(), message));
}

void LogOutput::writeRawLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    writeTo(line);
}

void LogOutput::writeTo(std::string_view line) {
    if (fileFd_ >= 0 && !writeAll(fileFd_, line)) return;
    writeAll(STDOUT_FILENO, line);
}

}  // namespace varnelo::log
