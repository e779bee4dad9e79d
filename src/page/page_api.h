#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varnelo::app {
class App;
}

namespace varnelo::page {

// The operations of App that the page may call, by their qualified names
// ("main.App.ToggleServer"), with the argument rules of the bridge: exactly as
// many arguments as the operation declares; a boolean, text or list only from
// that JSON type, or from null as the empty value; no conversion between types.
class PageApi {
public:
    explicit PageApi(app::App& app) : app_(app) {}

    // The bare names of the callable operations, in ascending order.
    static std::span<const std::string_view> operationNames();

    // Runs one call, given its envelope {"id":N,"name":"main.App.X","args":[...]},
    // and answers {"id":N,"result":<JSON>} or {"id":N,"error":"<text>"}.
    std::string answer(std::string_view envelope) const;

private:
    app::App& app_;
};

}  // namespace varnelo::page
