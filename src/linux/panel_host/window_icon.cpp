/*
 * Collects the PNG pictures compiled into the program and gives them to GTK as one icon list;
 * pictures that fail to load are left out.
 */
#include "linux/panel_host/window_icon.h"

#include <string>

#include "linux/glib/glib_handles.h"
#include "linux/icons/embedded_icons.h"

namespace varnelo::panel_host {

void setWindowIcon(GtkWindow* window) {
    glib::GStrvPtr names(g_resources_enumerate_children(icons::kIconFolder, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!names) return;
    GList* icons = nullptr;
    for (char** name = names.get(); *name != nullptr; ++name) {
        if (!g_str_has_suffix(*name, ".png")) continue;
        const std::string path = std::string(icons::kIconFolder) + *name;
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_prepend(icons, icon);
    }
    gtk_window_set_icon_list(window, icons);
    // GTK takes its own references to the pictures, so the list and the references made here are
    // dropped.
    g_list_free_full(icons, g_object_unref);
}

}  // namespace varnelo::panel_host
