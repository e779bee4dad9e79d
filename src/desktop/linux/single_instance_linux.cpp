/*
 * Decides through a GApplication registration whether this process is the first instance, and
 * carries the requests of later ones to it. The claim stores the handlers, connects the signals
 * and then registers; a later process sends its request and flushes the bus before returning.
 * Requests arrive as GLib signals, so the first instance hears them while its main loop runs.
 */
#include <gio/gio.h>

#include "desktop/single_instance.h"
#include "linux/glib/glib_handles.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kApplicationId = "app.varnelo.DesktopServer";

}  // namespace

// The signals get a raw pointer to this object, so it must stay at one heap address while the
// application can emit.
struct SingleInstance::Registration {
    Handlers handlers;
    // Declared after the handlers that its signals call, so that it goes first.
    glib::GObjectPtr<GApplication> application{g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)};

    static void onActivate(GApplication*, gpointer self) { static_cast<Registration*>(self)->handlers.show(); }
    static void onQuit(GSimpleAction*, GVariant*, gpointer self) { static_cast<Registration*>(self)->handlers.quit(); }
    static void onHistory(GSimpleAction*, GVariant*, gpointer self) {
        static_cast<Registration*>(self)->handlers.history();
    }
};

SingleInstance::SingleInstance() : registration_(std::make_unique<Registration>()) {}
SingleInstance::~SingleInstance() = default;

Result<SingleInstance::Role> SingleInstance::claim(Ask ask, Handlers handlers) {
    // Handlers and actions are in place before registering, because requests from other launches
    // can arrive from then on.
    registration_->handlers = std::move(handlers);
    GApplication* application = registration_->application.get();
    const glib::GObjectPtr<GSimpleAction> quitAction(g_simple_action_new("quit", nullptr));
    g_signal_connect(quitAction.get(), "activate", G_CALLBACK(Registration::onQuit), registration_.get());
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quitAction.get()));
    const glib::GObjectPtr<GSimpleAction> historyAction(g_simple_action_new("history", nullptr));
    g_signal_connect(historyAction.get(), "activate", G_CALLBACK(Registration::onHistory), registration_.get());
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(historyAction.get()));
    g_signal_connect(application, "activate", G_CALLBACK(Registration::onActivate), registration_.get());

    GError* failure = nullptr;
    const bool registered = g_application_register(application, nullptr, &failure);
    const glib::GErrorPtr failed(failure);
    if (!registered) {
        return Failure{failed ? failed->message : "unknown error"};
    }
    // Registering succeeds for a later launch as well; being remote is what tells it from the
    // first.
    if (!g_application_get_is_remote(application)) return Role::Primary;

    switch (ask) {
    case Ask::Show: g_application_activate(application); break;
    case Ask::History: g_action_group_activate_action(G_ACTION_GROUP(application), "history", nullptr); break;
    case Ask::Quit: g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr); break;
    // Nothing is sent, yet the caller still learns that it is not the first.
    case Ask::Nothing: break;
    }
    // The request must have left before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return Role::Forwarded;
}

}  // namespace varnelo::desktop
