#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
// store that the settings name, opened when a page first asks for it (the
// store exists once the program's start has opened it), its calls, and
// thumbnails of its records' files from the worker. The tray alone pays for
// none of it: the worker starts with the first thumbnail and ends when idle.
class DownloadHistory {
public:
    // Thumbnails asked for and not yet made; past this, the oldest are
    // answered with none (their rows are long scrolled past: the page asks
    // again for a row it shows again).
    static constexpr std::size_t kMaxWaitingThumbnails = 96;

    explicit DownloadHistory(app::App& app);
    ~DownloadHistory();
    DownloadHistory(const DownloadHistory&) = delete;
    DownloadHistory& operator=(const DownloadHistory&) = delete;

    panel::HistorySource source();

private:
    struct Opened;
    // Null, and the failure is answered, while the store cannot be opened.
    Opened* opened(std::string& failure);
    std::string answer(std::string_view envelope);
    bool changed();
    void thumbnail(std::uint64_t id, std::function<void(std::optional<std::string>)> done);
    void thumbnailDone(std::uint64_t ticket, std::optional<std::string> png);

    app::App& app_;
    std::unique_ptr<platform::Launcher> launcher_;
    std::mutex mutex_;
    std::unique_ptr<Opened> opened_;

    std::mutex thumbnailsMutex_;
    std::uint64_t nextTicket_ = 1;
    // By ticket, so the oldest comes first.
    std::map<std::uint64_t, std::function<void(std::optional<std::string>)>> waiting_;
    // Last: its thread calls back into what is above.
    std::unique_ptr<thumbnails::Thumbnailer> thumbnailer_;
};

}  // namespace varnelo::desktop
