#pragma once

#include <functional>
#include <optional>
#include <string>

namespace varnelo::desktop {

// The system's own dialog for picking a folder, on a thread of its own that
// runs the dialog's messages; `chosen` is called there with the folder's
// path, or with nothing when the user cancelled or no dialog could be shown.
// One at a time: while one is open, another call answers nothing at once.
void chooseFolder(const std::wstring& title, std::function<void(std::optional<std::string>)> chosen);

}  // namespace varnelo::desktop
