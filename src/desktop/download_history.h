#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/idle_release.h"
#include "desktop/moved_files_finder.h"
#include "panel/panel_server.h"

namespace varnelo::app {
class App;
}
namespace varnelo::history {
class History;
class HistoryApi;
}  // namespace varnelo::history
namespace varnelo::platform {
class Launcher;
}
namespace varnelo::thumbnails {
class Thumbnailer;
}

namespace varnelo::desktop {

// The download history as the panel's server serves it: the history of the
// store that the settings name, its calls, and thumbnails of its records'
// files from the worker. The history is opened in the background once the
// program's start has opened the store, so that its index is brought up to
// what others wrote before the window asks (the first time, at a million
// records, that takes half a minute); a call that comes sooner waits for it.
// The worker starts with the first thumbnail and ends when idle.
class DownloadHistory {
public:
    // Thumbnails asked for and not yet made; past this, the oldest are
    // answered with none (their rows are long scrolled past: the page asks
    // again for a row it shows again).
    static constexpr std::size_t kMaxWaitingThumbnails = 96;

    // `thumbnailer` names the worker to start instead of the installed one;
    // `chooseFolder` shows the system's folder dialog for the search for
    // moved files.
    DownloadHistory(app::App& app, const std::string& thumbnailer, MovedFilesFinder::ChooseFolder chooseFolder);
    ~DownloadHistory();
    DownloadHistory(const DownloadHistory&) = delete;
    DownloadHistory& operator=(const DownloadHistory&) = delete;

    panel::HistorySource source();
    // Once the program's start is under way; until then calls wait.
    void openInBackground();

private:
    struct Opened;
    void open();
    // Waits for the opening; null, with why, when the history cannot be had.
    Opened* opened(std::string& failure);
    // The history if it is open, at once.
    Opened* openedNow();
    std::string answer(std::string_view envelope);
    bool changed();
    // No page looks at the history now.
    void releaseMemory();
    // On the feed's thread, every half second while a page looks: gives the
    // cache back once the pages have made no call for a while.
    void releaseIfIdle();
    void thumbnail(std::uint64_t id, std::function<void(std::optional<std::string>)> done);
    void thumbnailDone(std::uint64_t ticket, std::optional<std::string> png);

    app::App& app_;
    std::unique_ptr<platform::Launcher> launcher_;
    MovedFilesFinder movedFiles_;
    std::mutex mutex_;
    std::condition_variable settled_;
    bool opening_ = true;
    std::unique_ptr<Opened> opened_;
    std::string failure_;  // why the last opening failed
    // The history's change count the pages were last told of; the feed's
    // thread alone uses it.
    std::uint64_t reported_ = 0;
    // The calls of every page, on the server's tasks; the mutex is held
    // through a release, so that a call waits for it rather than running
    // while its cache goes.
    std::mutex idleMutex_;
    IdleRelease idle_;

    std::mutex thumbnailsMutex_;
    std::uint64_t nextTicket_ = 1;
    // By ticket, so the oldest comes first.
    std::map<std::uint64_t, std::function<void(std::optional<std::string>)>> waiting_;
    // Their threads call back into what is above.
    std::unique_ptr<thumbnails::Thumbnailer> thumbnailer_;
    std::thread opener_;
};

}  // namespace varnelo::desktop
