/*
 * Builds the tray indicator in the constructor and turns clicks in its menu into calls of the
 * functions passed in as actions. The icon is first written to files, because the indicator takes
 * an icon's name and not its pixels. The menu's handlers carry a raw pointer to the Tray, so it
 * has to outlive the clicks that reach them.
 */
#include "linux/tray/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <string>

#include "linux/tray/icon_files.h"

namespace varnelo::tray {
namespace {

// Also names the item's D-Bus object, /org/ayatana/NotificationItem/<id>.
constexpr const char* kIndicatorId = "varnelo-desktop-server";
constexpr const char* kTitle = "Varnelo Desktop Server";
// StatusNotifierItem's tool tip is not offered by the tray library; the text
// goes out as the icon's accessible description instead, which screen readers
// announce. Hosts show the title where they show a tool tip.
constexpr const char* kIconDescription = "Varnelo Desktop Server - Running";
// The icon the installed package puts into the hicolor theme.
constexpr const char* kInstalledIconName = "app.varnelo.DesktopServer";

void report(const std::string& what) { std::fprintf(stderr, "%s: tray: %s\n", g_get_prgname(), what.c_str()); }

// `self` reaches the handler as its last argument. The item comes back with a floating reference,
// which the menu it is appended to takes over.
GtkWidget* menuItem(const char* label, const char* tooltip, GCallback onActivate, gpointer self) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_tooltip_text(item, tooltip);
    g_signal_connect(item, "activate", onActivate, self);
    return item;
}

}  // namespace

Tray::Tray(Actions actions) : actions_(std::move(actions)) {
    const auto written = writeIconFiles(g_get_user_data_dir());
    if (!written) {
        report("the icon cannot be handed over (" + written.error().message +
               "); the installed icon is used if there is one");
    }
    // A failed write still leaves a name to look up, so the indicator is made either way.
    const std::string icon = written ? *written : kInstalledIconName;
    indicator_.reset(app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    // Without an indicator no menu is built, so none of the handlers can run.
    if (!indicator_) {
        report("the tray icon cannot be created");
        return;
    }
    app_indicator_set_icon_full(indicator_.get(), icon.c_str(), kIconDescription);
    app_indicator_set_title(indicator_.get(), kTitle);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(buildMenu()));
    // An indicator starts out passive, that is hidden; activated last, it appears with its title
    // and menu in place.
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

GtkWidget* Tray::buildMenu() {
    GtkWidget* menu = gtk_menu_new();
    GtkMenuShell* shell = GTK_MENU_SHELL(menu);
    gtk_menu_shell_append(shell,
                          menuItem("Open Control Panel", "Show the main window", G_CALLBACK(onOpenControlPanel), this));
    gtk_menu_shell_append(shell,
                          menuItem("Download History", "Show the recorded downloads", G_CALLBACK(onOpenHistory), this));
    gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
    gtk_menu_shell_append(shell, menuItem("Quit", "Quit the application", G_CALLBACK(onQuit), this));
    // GTK widgets start hidden; without this the menu would open with no entries.
    gtk_widget_show_all(menu);
    return menu;
}

void Tray::onOpenControlPanel(GtkMenuItem*, gpointer self) { static_cast<Tray*>(self)->actions_.openControlPanel(); }

void Tray::onOpenHistory(GtkMenuItem*, gpointer self) { static_cast<Tray*>(self)->actions_.openHistory(); }

void Tray::onQuit(GtkMenuItem*, gpointer self) { static_cast<Tray*>(self)->actions_.quit(); }

}  // namespace varnelo::tray
