/*
 * Takes a search for moved files from the choice of a folder to its outcome, one at a time, with
 * the state in progress_ under mutex_. start() claims the run and asks for a folder, chosen()
 * starts the thread, and search() records how the rescan ended. A stop only raises the flag that
 * stopAsked() reports, so the phase stays Stopping until the search thread writes the final one.
 */
#include "desktop/moved_files_finder.h"

#include "platform/file_content.h"
#include "records_command/records_database.h"
#include "store/store.h"

namespace varnelo::desktop {

using Phase = history::MovedFilesProgress::Phase;

MovedFilesFinder::MovedFilesFinder(std::function<std::string()> databasePath, ChooseFolder chooseFolder)
    : databasePath_(std::move(databasePath)), chooseFolder_(std::move(chooseFolder)) {}

MovedFilesFinder::~MovedFilesFinder() {
    stop();
    if (searcher_.joinable()) searcher_.join();
}

bool MovedFilesFinder::start() {
    {
        // Checking and claiming the phase under one lock lets just one of two simultaneous calls
        // through.
        std::lock_guard lock(mutex_);
        const Phase phase = progress_.phase;
        if (phase == Phase::Choosing || phase == Phase::Searching || phase == Phase::Stopping) return false;
        progress_ = {};
        progress_.phase = Phase::Choosing;
    }
    // Called without the lock: chosen() takes mutex_ and would deadlock if the dialog answered on
    // this thread before returning.
    chooseFolder_([this](std::optional<std::string> folder) { chosen(std::move(folder)); });
    return true;
}

history::MovedFilesProgress MovedFilesFinder::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void MovedFilesFinder::stop() {
    std::lock_guard lock(mutex_);
    if (progress_.phase != Phase::Searching) return;
    progress_.phase = Phase::Stopping;
    stopAsked_ = true;
}

void MovedFilesFinder::chosen(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    if (!folder) {
        progress_ = {};
        return;
    }
    progress_ = {};
    progress_.phase = Phase::Searching;
    progress_.folder = *folder;
    // Cleared before the thread starts, or a stop asked of the last search would carry over to
    // this one.
    stopAsked_ = false;
    // The last search has ended (its phase said so): this only reaps it.
    if (searcher_.joinable()) searcher_.join();
    searcher_ = std::thread([this, folder = std::move(*folder)] { search(folder); });
}

Result<records_command::RescanOutcome> MovedFilesFinder::rescan(const std::string& folder) {
    // Said at once rather than as nothing found (on Windows a network folder
    // is never read).
    const auto root = platform::identityOf(folder);
    if (!root || !root->directory) return Failure{"the folder could not be read"};
    auto database = records_command::RecordsDatabase::open(databasePath_(), store::StoreOptions{}.busyTimeout);
    if (!database) return database.error();
    records_command::Progress watched(nullptr, this);
    return records_command::rescanRecords(*database, {.folders = {folder}}, watched);
}

void MovedFilesFinder::search(const std::string& folder) {
    // Runs without the lock, which step(), progress() and stop() need while the rescan works.
    const auto outcome = rescan(folder);
    std::lock_guard lock(mutex_);
    if (!outcome) {
        progress_.phase = Phase::Failed;
        progress_.error = outcome.error().message;
    } else if (outcome->stopped) {
        progress_.phase = Phase::Stopped;
    } else {
        // The outcome decides, not the flag: a stop that comes too late to cut the rescan short
        // still ends as Done.
        progress_.phase = Phase::Done;
        progress_.lookedFor = outcome->wanted;
        // Restored records count as linked too: 3 updated and 2 restored give 5 linked, 2 of them
        // restored.
        progress_.linked = outcome->written.updated + outcome->written.restored;
        progress_.restored = outcome->written.restored;
        progress_.stillMissing = outcome->stillMissing;
        progress_.ambiguous = outcome->ambiguous.size();
    }
}

void MovedFilesFinder::step(const char* what, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    progress_.step = what;
    progress_.done = done;
    progress_.total = total;
}

}  // namespace varnelo::desktop
