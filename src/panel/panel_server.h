#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_context.h"
#include "page/page_api.h"
#include "page/page_files.h"
#include "result/result.h"

namespace varnelo::panel {

// The control panel's own HTTP server, for a page shown in a browser: on
// 127.0.0.1 at a port of its own, behind PanelDoor. It serves
//   GET  /            the page (first with "?ticket=", which sets the cookie)
//   GET  /<file>      the page's files
//   POST /call        one page call: {"id":N,"name":"main.App.X","args":[...]},
//                     answered {"id":N,"result":...} or {"id":N,"error":"..."}
//   GET  /events      the events, as Server-Sent Events: each one a "data:" line
//                     {"name":"log","items":["..."]}, in the order emitted
// Every refused request gets 403 and nothing else; no reply carries
// cross-origin headers.
class PanelServer {
public:
    // Listens on a free port; nothing, and `error` says why, when it cannot.
    static Result<std::unique_ptr<PanelServer>> start(page::PageApi api, page::PageFiles files);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    std::uint16_t port() const;
    // The address that opens the panel once: a new ticket each time.
    std::string newPanelUrl();
    // Sends an event to every page whose event stream is open; with none
    // open it goes nowhere. Any thread; events keep the order of the calls.
    void emit(std::string_view name, const app::EventPayload& payload);

    struct State;

private:
    explicit PanelServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace varnelo::panel
