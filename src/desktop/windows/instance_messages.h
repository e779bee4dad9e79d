#pragma once

#include <windows.h>

namespace varnelo::desktop {

// How launches of varnelo-desktop-server find the one that runs: its window
// class, unique to the program, and the message that carries their request.
inline constexpr const wchar_t* kInstanceWindowClass = L"VarneloDesktopServer.Instance";
inline constexpr UINT kInstanceRequest = WM_APP + 1;

enum class InstanceRequest : WPARAM {
    Show = 1,     // show the control panel
    Quit = 2,     // end as the tray's Quit does
    History = 3,  // open the download history
};

}  // namespace varnelo::desktop
