/*
 * Registers a GApplication under a fixed id and reports whether this process owns it or another
 * does. A claim first connects the signals, then registers, and as a later launch sends one
 * request and flushes the bus. The owner receives such requests as "activate" or "quit" signals,
 * which the static callbacks pass to the stored handlers.
 */
#include "desktop/single_instance.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kApplicationId = "app.varnelo.DesktopServer";

}  // namespace

SingleInstance::SingleInstance() : application_(g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)) {}

// Releases the reference that g_application_new returned.
SingleInstance::~SingleInstance() { g_object_unref(application_); }

Result<SingleInstance::Role> SingleInstance::claim(bool quit, Handlers handlers) {
    handlers_ = std::move(handlers);
    GSimpleAction* quitAction = g_simple_action_new("quit", nullptr);
    g_signal_connect(quitAction, "activate", G_CALLBACK(onQuit), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quitAction));
    // The action map holds its own reference, so the local one is dropped here.
    g_object_unref(quitAction);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);

    GError* failure = nullptr;
    if (!g_application_register(application_, nullptr, &failure)) {
        // Built before the error is cleared, because its text comes from that error.
        Failure unregistered{failure != nullptr ? failure->message : "unknown error"};
        g_clear_error(&failure);
        return unregistered;
    }
    if (!g_application_get_is_remote(application_)) return Role::Primary;

    // There are only two requests: a later launch that does not ask to quit activates the primary,
    // which runs its show handler.
    if (quit) {
        g_action_group_activate_action(G_ACTION_GROUP(application_), "quit", nullptr);
    } else {
        g_application_activate(application_);
    }
    // The request must have left before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return Role::Forwarded;
}

void SingleInstance::onActivate(GApplication*, gpointer self) { static_cast<SingleInstance*>(self)->handlers_.show(); }

void SingleInstance::onQuit(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<SingleInstance*>(self)->handlers_.quit();
}

}  // namespace varnelo::desktop
