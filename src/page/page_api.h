#pragma once

#include <string>
#include <string_view>

namespace varnelo::app {
class App;
}

namespace varnelo::page {

class PanelModel;

// What the page may call, by qualified name: the operations of App
// ("main.App.ToggleServer") and the panel's own messages, which change only
// the panel's state ("panel.SetPort" with the port field's text, "panel.Clear"
// for the Clear button). The argument rules are the bridge's: exactly as many
// arguments as the operation declares; a boolean, text or list only from that
// JSON type, or from null as the empty value; no conversion between types.
// A start or stop that ends, or is refused, is also kept in the panel's state.
class PageApi {
public:
    PageApi(app::App& app, PanelModel& panel) : app_(app), panel_(panel) {}

    // Runs one call, given its envelope {"id":N,"name":"main.App.X","args":[...]},
    // and answers {"id":N,"result":<JSON>} or {"id":N,"error":"<text>"}.
    std::string answer(std::string_view envelope) const;

private:
    app::App& app_;
    PanelModel& panel_;
};

}  // namespace varnelo::page
