#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>

#include <memory>
#include <string>

#include "linux/glib/glib_handles.h"
#include "platform/launcher.h"

namespace varnelo::platform {

namespace {

// The reveal waits for the file manager's answer, never for longer than this.
constexpr gint kFileManagerTimeoutMs = 2000;

// A private connection, so that a session bus going away can neither end the
// process (as the shared one would) nor leave a dead connection behind.
struct BusConnectionCloser {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};
using BusConnection = std::unique_ptr<GDBusConnection, BusConnectionCloser>;

BusConnection connectSessionBus(GError** error) {
    const glib::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error));
    if (!address) return nullptr;
    return BusConnection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error));
}

// Runs in the new process just before the program starts. A blocked signal
// stays blocked across exec, and the service blocks its stop signals in every
// thread to wait for them: without this, the started program could not be
// stopped by SIGTERM or Ctrl-C. Only async-signal-safe calls here.
void unblockSignals(gpointer) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Hands the file's URI to its default application. GIO starts it detached
// (nothing to reap), with only the standard descriptors, and needs no display
// to find or start it.
bool openWithDefaultApplication(GFile* file, GError** error) {
    const glib::GObjectPtr<GAppInfo> application(g_file_query_default_handler(file, nullptr, error));
    if (!application) return false;
    const glib::GCharPtr uri(g_file_get_uri(file));
    GList uris = {uri.get(), nullptr, nullptr};  // a list of one, owned here
    if (!G_IS_DESKTOP_APP_INFO(application.get())) {
        return g_app_info_launch_uris(application.get(), &uris, nullptr, error);
    }
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(application.get()), &uris, nullptr,
                                                     G_SPAWN_SEARCH_PATH, unblockSignals, nullptr, nullptr, nullptr,
                                                     error);
}

// Asks the desktop's file manager to show the file selected in its folder.
bool showInFileManager(GFile* file, GError** error) {
    const BusConnection bus = connectSessionBus(error);
    if (!bus) return false;
    const glib::GCharPtr uri(g_file_get_uri(file));
    const gchar* const uris[] = {uri.get(), nullptr};
    const glib::GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, error));
    return reply != nullptr;
}

// Without a file manager service, opening the folder that holds the file is
// the closest we can get; why the service could not be asked does not matter.
bool revealInFolder(GFile* file, GError** error) {
    if (showInFileManager(file, nullptr)) return true;
    const glib::GObjectPtr<GFile> parent(g_file_get_parent(file));
    return openWithDefaultApplication(parent ? parent.get() : file, error);
}

class GioLauncher final : public Launcher {
public:
    void runCmd(std::string_view action, const std::string& path) override {
        if (auto started = launch(action, path); !started) reportLaunchFailure(started.error().message);
    }

    Result<void> launch(std::string_view action, const std::string& path) override {
        // A C path ends at the first NUL, so such a path would name another file.
        if (path.find('\0') != std::string::npos) return Failure{"the path holds a NUL byte"};
        const glib::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
        GError* failure = nullptr;
        const bool started =
            action == "open" ? openWithDefaultApplication(file.get(), &failure) : revealInFolder(file.get(), &failure);
        const glib::GErrorPtr error(failure);
        if (!started) return Failure{error ? error->message : "unknown failure"};
        return {};
    }
};

}  // namespace

std::unique_ptr<Launcher> makeDesktopLauncher() { return std::make_unique<GioLauncher>(); }

}  // namespace varnelo::platform
