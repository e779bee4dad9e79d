#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "linux/glib/glib_handles.h"

// The tray library's object; its header stays out of the program's other parts.
struct _AppIndicator;

namespace varnelo::tray {

// The program's icon in the desktop's tray with its menu: "Open Control
// Panel", "Download History", a separator, "Quit". Lives on the UI thread (GTK must be up); the
// menu's actions run there too.
//
// The icon is a StatusNotifierItem with a D-Bus menu, which registers with
// the desktop's StatusNotifierWatcher, again whenever the watcher comes back;
// without a watcher the tray library shows it in the older system tray.
// Failures are reported on standard error, and the program goes on without
// what failed.
class Tray {
public:
    struct Actions {
        std::function<void()> openControlPanel;
        std::function<void()> openHistory;
        std::function<void()> quit;
    };

    explicit Tray(Actions actions);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    static void onOpenControlPanel(GtkMenuItem*, gpointer self);
    static void onOpenHistory(GtkMenuItem*, gpointer self);
    static void onQuit(GtkMenuItem*, gpointer self);

    GtkWidget* buildMenu();

    Actions actions_;
    glib::GObjectPtr<_AppIndicator> indicator_;
};

}  // namespace varnelo::tray
