#pragma once

#include <gtk/gtk.h>

namespace varnelo::shell {

// Gives `window` the application icon at every size the executable carries.
void setWindowIcon(GtkWindow* window);

}  // namespace varnelo::shell
