#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace varnelo::app {

using EventPayload = std::variant<std::string, bool>;

// What the window shell offers the application: events to the page and the
// window's visibility. The headless service has none.
class ShellContext {
public:
    virtual ~ShellContext() = default;
    virtual void emitEvent(std::string_view name, const EventPayload& payload) = 0;
    virtual void hideWindow() = 0;
    virtual void showWindow() = 0;
    virtual void unminimiseWindow() = 0;
};

}  // namespace varnelo::app
