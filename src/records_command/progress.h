#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records_command/text_output.h"

namespace varnelo::records_command {

// How far a long operation has got, as one line on a terminal that is
// rewritten in place ("export: 41%") and cleared when the work ends. Drawn
// only on a terminal and only for work of at least kLargeWork steps, so
// small stores, files and pipes see nothing.
class Progress {
public:
    static constexpr std::uint64_t kLargeWork = 10000;

    // Draws on `terminal`; null draws nothing.
    explicit Progress(TextOutput* terminal) : terminal_(terminal) {}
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

private:
    // Often enough to look alive, seldom enough to cost nothing.
    static constexpr std::chrono::milliseconds kInterval{100};

    TextOutput* terminal_;
    std::string drawn_;
    std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace varnelo::records_command
