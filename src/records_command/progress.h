#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records_command/text_output.h"

namespace varnelo::records_command {

// Someone other than a terminal who follows a long operation, as a window's
// progress bar does, and who may ask it to stop. Told of every step, on the
// thread doing the work: it keeps what it needs and returns.
class ProgressWatcher {
public:
    virtual ~ProgressWatcher() = default;
    // `done` of `total` steps of the work called `what`; a total of 0: not
    // known ahead. `what` is one of the work's fixed names.
    virtual void step(const char* what, std::uint64_t done, std::uint64_t total) = 0;
    virtual bool stopAsked() const = 0;
};

// How far a long operation has got, as one line on a terminal that is
// rewritten in place ("export: 41%") and cleared when the work ends. Drawn
// only on a terminal and only for work of at least kLargeWork steps, so
// small stores, files and pipes see nothing. A watcher, if there is one, is
// told of every step whatever the work's size.
class Progress {
public:
    static constexpr std::uint64_t kLargeWork = 10000;

    // Draws on `terminal`; null draws nothing.
    explicit Progress(TextOutput* terminal, ProgressWatcher* watcher = nullptr)
        : terminal_(terminal), watcher_(watcher) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of `total` steps of the work called `what`.
    void show(const char* what, std::uint64_t done, std::uint64_t total);
    // `done` steps of work whose size is not known ahead ("rescan: 41000
    // files"), drawn from kLargeWork steps on.
    void count(const char* what, std::uint64_t done);
    // Removes the line, before other output or at the end.
    void clear();
    // Whether the watcher asked the work to stop: work that can stop part of
    // the way, with nothing written, asks between its steps.
    bool stopAsked() const { return watcher_ != nullptr && watcher_->stopAsked(); }

private:
    // Often enough to look alive, seldom enough to cost nothing.
    static constexpr std::chrono::milliseconds kInterval{100};

    TextOutput* terminal_;
    ProgressWatcher* watcher_;
    std::string drawn_;
    std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace varnelo::records_command
