#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace varnelo::desktop {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The download history's window opens at the size the user last left it
// at, kept by the program in window.json in its data folder beside
// config.json: {"history": {"width": 960, "height": 680}}. The settings file
// stays the page's; a window's size is no setting.
inline constexpr WindowSize kHistoryDefaultSize{960, 680};
// What the window can take: down to the history page's smallest layout, up
// to what no screen has.
inline constexpr WindowSize kHistoryMinSize{480, 360};
inline constexpr int kLargestSide = 16384;

// The size that window.json's text keeps; nothing where it keeps none that
// the window can take (no file, broken text, other values).
std::optional<WindowSize> historySizeFrom(std::string_view text);
std::string historySizeText(WindowSize size);

// window.json in the program's data folder.
std::string windowSizesPath();
// The size to open the history at: the kept one, else the default.
WindowSize openingHistorySize(const std::string& path);
// Keeps `size` for the next opening; fails with why it cannot be written.
Result<void> keepHistorySize(const std::string& path, WindowSize size);

}  // namespace varnelo::desktop
