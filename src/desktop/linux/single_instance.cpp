/*
 * Lets GApplication decide which process owns the application id, and turns that into a role. A
 * claim connects the handlers, registers, and then either returns as primary or sends its request
 * to the owner. In the primary, later requests come back as signals that call the stored handlers,
 * so this object must stay at its address while they are connected.
 */
#include "desktop/linux/single_instance.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kApplicationId = "app.varnelo.DesktopServer";

}  // namespace

SingleInstance::SingleInstance() : application_(g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)) {}

Result<SingleInstance::Role> SingleInstance::claim(Ask ask, Handlers handlers) {
    // Stored before registering, because requests from other launches can be dispatched to them
    // once this process is primary.
    handlers_ = std::move(handlers);
    GApplication* application = application_.get();
    const glib::GObjectPtr<GSimpleAction> quitAction(g_simple_action_new("quit", nullptr));
    g_signal_connect(quitAction.get(), "activate", G_CALLBACK(onQuit), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quitAction.get()));
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), this);

    GError* failure = nullptr;
    const bool registered = g_application_register(application, nullptr, &failure);
    const glib::GErrorPtr failed(failure);
    if (!registered) {
        return Failure{failed ? failed->message : "unknown error"};
    }
    if (!g_application_get_is_remote(application)) return Role::Primary;

    switch (ask) {
    case Ask::Show: g_application_activate(application); break;
    case Ask::Quit: g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr); break;
    // Nothing is sent here, yet the caller still gets Forwarded, since another instance owns the
    // id.
    case Ask::Nothing: break;
    }
    // The request must have left before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return Role::Forwarded;
}

void SingleInstance::onActivate(GApplication*, gpointer self) { static_cast<SingleInstance*>(self)->handlers_.show(); }

void SingleInstance::onQuit(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<SingleInstance*>(self)->handlers_.quit();
}

}  // namespace varnelo::desktop
