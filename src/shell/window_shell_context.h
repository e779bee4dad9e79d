#pragma once

#include "app/shell_context.h"

namespace varnelo::shell {

class DesktopWindow;
class PageBridge;
class UiQueue;

// The shell context handed to the application: every operation may be called
// from any thread and is carried out on the UI thread, in the order given.
class WindowShellContext final : public app::ShellContext {
public:
    WindowShellContext(UiQueue& queue, DesktopWindow& window, PageBridge& bridge)
        : queue_(queue), window_(window), bridge_(bridge) {}

    void emitEvent(std::string_view name, const app::EventPayload& payload) override;
    void hideWindow() override;
    void showWindow() override;
    void unminimiseWindow() override;

private:
    UiQueue& queue_;
    DesktopWindow& window_;
    PageBridge& bridge_;
};

}  // namespace varnelo::shell
