#pragma once

#include <cstdint>
#include <string>

namespace varnelo::history {

// How the history window's search for moved files stands. One runs at a
// time: the user picks a folder in the system's own dialog (the page never
// names one), and the records whose files are missing, or that a check
// dropped, are looked for there by their files' fingerprints.
struct MovedFilesProgress {
    enum class Phase {
        Idle,       // none asked for, or the dialog was cancelled
        Choosing,   // the folder dialog is open
        Searching,  // in `folder`
        Stopping,   // asked to stop; it ends with nothing written
        Done,
        Stopped,
        Failed,  // `error` says why
    };
    Phase phase = Phase::Idle;
    std::string folder;
    // While searching: the step's name ("checking files", "files looked at",
    // "hashing"), `done` of `total` steps (a total of 0: not known ahead).
    std::string step;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Once done: the records looked for (missing or dropped, with a
    // fingerprint to look for), those linked to their files again (of them,
    // `restored` brought back after a check dropped them), those still
    // missing, and those left alone because several files hold their content.
    std::uint64_t lookedFor = 0;
    std::uint64_t linked = 0;
    std::uint64_t restored = 0;
    std::uint64_t stillMissing = 0;
    std::uint64_t ambiguous = 0;
    std::string error;
};

// The search as the history's calls reach it; the desktop program has the
// folder dialog and runs the search. Every call returns at once, from any
// thread.
class MovedFilesSearch {
public:
    virtual ~MovedFilesSearch() = default;
    // Opens the folder dialog and then searches the folder chosen; false
    // while a search is under way.
    virtual bool start() = 0;
    virtual MovedFilesProgress progress() const = 0;
    // Asks a running search to stop.
    virtual void stop() = 0;
};

}  // namespace varnelo::history
