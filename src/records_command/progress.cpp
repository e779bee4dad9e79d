/*
 * Passes each step to the watcher, then draws it on the terminal if the work is large enough and
 * the last drawing is not too recent. The text on screen is kept in drawn_, which serves to pad
 * the next line and to tell clear() whether there is anything to wipe.
 */
#include "records_command/progress.h"

#include <fmt/format.h>

#include <algorithm>

namespace varnelo::records_command {

void Progress::show(const char* what, std::uint64_t done, std::uint64_t total) {
    if (watcher_ != nullptr) watcher_->step(what, done, total);
    if (terminal_ == nullptr || total < kLargeWork) return;
    const auto now = std::chrono::steady_clock::now();
    if (!drawn_.empty() && now - drawnAt_ < kInterval) return;
    // A total of 0 has already returned above, so the division is sound; capping done keeps the
    // figure within 100.
    std::string line = fmt::format("{}: {}%", what, std::min<std::uint64_t>(done, total) * 100 / total);
    if (line == drawn_) return;
    // Padded over the longer line it replaces.
    terminal_->print("\r{:<{}}", line, drawn_.size());
    terminal_->flush();
    drawn_ = std::move(line);
    drawnAt_ = now;
}

void Progress::count(const char* what, std::uint64_t done) {
    if (watcher_ != nullptr) watcher_->step(what, done, 0);
    if (terminal_ == nullptr || done < kLargeWork) return;
    const auto now = std::chrono::steady_clock::now();
    if (!drawn_.empty() && now - drawnAt_ < kInterval) return;
    std::string line = fmt::format("{}: {}", what, done);
    terminal_->print("\r{:<{}}", line, drawn_.size());
    terminal_->flush();
    drawn_ = std::move(line);
    drawnAt_ = now;
}

void Progress::clear() {
    if (drawn_.empty()) return;
    // A non-empty drawn_ implies a terminal, as it is set only after drawing.
    terminal_->print("\r{:{}}\r", "", drawn_.size());
    terminal_->flush();
    drawn_.clear();
}

}  // namespace varnelo::records_command
