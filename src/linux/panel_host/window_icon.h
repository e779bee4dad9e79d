#pragma once

#include <gtk/gtk.h>

namespace varnelo::panel_host {

// Gives `window` the application icon at every size the executable carries.
void setWindowIcon(GtkWindow* window);

}  // namespace varnelo::panel_host
