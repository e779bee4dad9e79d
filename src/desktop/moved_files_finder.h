#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history/moved_files.h"
#include "records_command/progress.h"
#include "records_command/rescan_records.h"
#include "result/result.h"

namespace varnelo::desktop {

// The history window's search for moved files as the program runs it: the
// folder from the system's own dialog, then the records command's rescan of
// it over the store the settings name (what `records rescan FOLDER` does), on
// a thread of its own, one at a time. The records it links again reach the
// window through the history's change feed, as anyone's writes do.
class MovedFilesFinder final : public history::MovedFilesSearch, private records_command::ProgressWatcher {
public:
    // Shows the folder dialog and calls `chosen` with the folder, or with
    // nothing when the user cancelled or no dialog could be shown; called on
    // any thread, it may answer on another.
    using ChooseFolder = std::function<void(std::function<void(std::optional<std::string>)> chosen)>;

    MovedFilesFinder(std::function<std::string()> databasePath, ChooseFolder chooseFolder);
    // Stops a search under way and waits for it. A dialog still open must
    // not answer after this: the program's finder lives as long as it runs.
    ~MovedFilesFinder() override;
    MovedFilesFinder(const MovedFilesFinder&) = delete;
    MovedFilesFinder& operator=(const MovedFilesFinder&) = delete;

    bool start() override;
    history::MovedFilesProgress progress() const override;
    void stop() override;

private:
    void chosen(std::optional<std::string> folder);
    // The search in `folder`, on the searcher's thread, and its outcome.
    void search(const std::string& folder);
    Result<records_command::RescanOutcome> rescan(const std::string& folder);
    void step(const char* what, std::uint64_t done, std::uint64_t total) override;
    bool stopAsked() const override { return stopAsked_.load(std::memory_order_relaxed); }

    const std::function<std::string()> databasePath_;
    const ChooseFolder chooseFolder_;
    mutable std::mutex mutex_;
    history::MovedFilesProgress progress_;
    std::atomic<bool> stopAsked_{false};
    // Last: it uses all of the above until it is joined.
    std::thread searcher_;
};

}  // namespace varnelo::desktop
