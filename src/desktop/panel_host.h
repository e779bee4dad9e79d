#pragma once

namespace varnelo::desktop {

// Where the control panel is shown: on Linux a window process of the
// program's own (varnelo-panel-host), on Windows a browser's app window. Every
// call may come from any thread and returns at once.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    // Brings the panel in front, starting its host if none runs.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimise() = 0;
};

}  // namespace varnelo::desktop
