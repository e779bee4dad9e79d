#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace varnelo::panel_host {

// The system's own dialog for picking a folder, modal over `parent`: GTK's
// native chooser, which is the desktop portal's where the session has one.
// `chosen` gets the folder's path, or nothing when the user cancelled or
// picked what is not a local folder. One at a time: while one is open,
// another call answers nothing at once.
void chooseFolder(GtkWindow* parent, const std::string& title, std::function<void(std::optional<std::string>)> chosen);

}  // namespace varnelo::panel_host
