#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_api.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "result/result.h"

namespace varnelo::panel {

// What the server needs of the download history.
struct HistorySource {
    // Answers one call of the history page, given its envelope, as PageApi
    // answers the panel's.
    std::function<std::string(std::string_view envelope)> answer;
    // Whether the records changed since it was last asked.
    std::function<bool()> changed;
    // The PNG thumbnail of a record's file, or nothing when none can be made.
    // `done` runs exactly once, on any thread, before the server goes.
    std::function<void(std::uint64_t id, std::function<void(std::optional<std::string> png)> done)> thumbnail;
    // The last history page that listened for changes has gone.
    std::function<void()> unwatched;
};

// The control panel's own HTTP server, for the page in the panel's window: on
// 127.0.0.1 at a port of its own, behind PanelDoor. It serves
//   GET  /            the page (first with "?ticket=", which sets the cookie)
//   GET  /history.html  the download history's page (likewise)
//   GET  /<file>      the page's files
//   POST /call        one page call: {"id":N,"name":"main.App.X","args":[...]},
//                     answered {"id":N,"result":...} or {"id":N,"error":"..."}
//   GET  /events      the panel's state and then its changes (PanelModel), as
//                     Server-Sent Events: each one a "data:" line
// and, with a history source, the download history's page and its requests,
// each of which must also carry the token that its load of the page was
// given (PageTokens):
//   GET  /history.html              the page, its token written in
//   POST /history/call              one history call, the token in X-Page-Token
//   GET  /history/events?token=     {"name":"changed","items":[]} when records changed
//   GET  /history/thumbnail?id=N&token=   image/png, or 404 when there is none
// Every refused request gets 403 and nothing else; no reply carries
// cross-origin headers.
class PanelServer {
public:
    // Listens on a free port; nothing, and `error` says why, when it cannot.
    static Result<std::unique_ptr<PanelServer>> start(page::PageApi api, page::PageFiles files, page::PanelModel& model,
                                                      std::optional<HistorySource> history = {});
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    std::uint16_t port() const;
    // The address that opens the panel once: a new ticket each time.
    std::string newPanelUrl();
    // The address that opens the download history once, likewise.
    std::string newHistoryUrl();

    struct State;

private:
    explicit PanelServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace varnelo::panel
