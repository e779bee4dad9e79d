#include "linux/panel_host/folder_dialog.h"

#include <utility>

namespace varnelo::panel_host {
namespace {

struct OpenDialog {
    GtkFileChooserNative* dialog = nullptr;
    std::function<void(std::optional<std::string>)> chosen;
};

// The dialog open now, if any.
OpenDialog* open = nullptr;

void onResponse(GtkNativeDialog* dialog, gint response, gpointer) {
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Nothing for a place GIO reaches but the file system does not.
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = path;
            g_free(path);
        }
    }
    OpenDialog* answered = std::exchange(open, nullptr);
    g_object_unref(dialog);
    answered->chosen(std::move(folder));
    delete answered;
}

}  // namespace

void chooseFolder(GtkWindow* parent, const std::string& title, std::function<void(std::optional<std::string>)> chosen) {
    if (open != nullptr) return chosen(std::nullopt);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Search", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // Where pictures are kept, rather than the recent files GTK starts with.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), pictures != nullptr ? pictures : g_get_home_dir());
    open = new OpenDialog{dialog, std::move(chosen)};
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace varnelo::panel_host
