#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_api.h"
#include "page/page_files.h"
#include "page/panel_model.h"
#include "result/result.h"

namespace varnelo::panel {

// The control panel's own HTTP server, for the page in the panel's window: on
// 127.0.0.1 at a port of its own, behind PanelDoor. It serves
//   GET  /            the page (first with "?ticket=", which sets the cookie)
//   GET  /history.html  the download history's page (likewise)
//   GET  /<file>      the page's files
//   POST /call        one page call: {"id":N,"name":"main.App.X","args":[...]},
//                     answered {"id":N,"result":...} or {"id":N,"error":"..."}
//   GET  /events      the panel's state and then its changes (PanelModel), as
//                     Server-Sent Events: each one a "data:" line
// Every refused request gets 403 and nothing else; no reply carries
// cross-origin headers.
class PanelServer {
public:
    // Listens on a free port; nothing, and `error` says why, when it cannot.
    static Result<std::unique_ptr<PanelServer>> start(page::PageApi api, page::PageFiles files,
                                                      page::PanelModel& model);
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
