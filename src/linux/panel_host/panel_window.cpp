#include "linux/panel_host/panel_window.h"

#include <gdk/gdkx.h>

#include "linux/glib/glib_handles.h"
#include "linux/panel_host/window_icon.h"

namespace varnelo::panel_host {
namespace {

constexpr const char* kTitle = "Varnelo Desktop Server";
constexpr int kWidth = 600;
constexpr int kHeight = 500;
constexpr const char* kHistoryTitle = "Download History";
// The history's page lays itself out from this size up.
constexpr int kHistoryMinWidth = 480;
constexpr int kHistoryMinHeight = 360;
// Channels run from 0 to 1 here, hence the division by 255. kBackgroundCss gives the window around
// the view the same colour, so the two change together.
constexpr GdkRGBA kBackground{248 / 255.0, 249 / 255.0, 250 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window { background-color: rgb(248, 249, 250); }";
// The web view's data and cache folders are named after the executable.
constexpr const char* kProfileFolder = "varnelo-desktop-server";

// A timestamp the window manager accepts for raising and focusing; GDK's
// "current time" is refused by focus-stealing prevention on X11.
guint32 presentationTime(GtkWidget* window) {
    // Null until the window is realised, which is why show() asks for the time only after
    // gtk_widget_show.
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow)) return gdk_x11_get_server_time(gdkWindow);
    return GDK_CURRENT_TIME;
}

// The history's window has folders of its own: both windows may be open at
// once, each host with its own web engine, and two engines do not share a
// profile.
glib::GObjectPtr<WebKitWebContext> newWebContext(WindowKind kind) {
    const char* own = kind == WindowKind::History ? "history" : nullptr;
    glib::GCharPtr data(g_build_filename(g_get_user_data_dir(), kProfileFolder, own, nullptr));
    glib::GCharPtr cache(g_build_filename(g_get_user_cache_dir(), kProfileFolder, own, nullptr));
    glib::GObjectPtr<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                                                 "base-cache-directory", cache.get(), nullptr)));
    glib::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
    // One local page: no memory spent on caches meant for browsing.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// The page is one small panel: drawn in software it is on the screen at once
// and costs no GL context, where GL compositing on a software renderer left the
// screen seconds behind the page.
WebKitSettings* newViewSettings() {
    return webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

// The page's script uses this name too, and the signal detail in the constructor repeats it as a
// literal, so a rename has to reach all of them.
constexpr const char* kWindowChannel = "varneloWindow";

// "http://host:port/" of an absolute http address; empty for anything else.
std::string originOf(const std::string& address) {
    const auto scheme = address.find("://");
    if (scheme == std::string::npos) return "";
    const auto path = address.find('/', scheme + 3);
    return address.substr(0, path) + "/";
}

// Right-click shows no browser menu.
gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

}  // namespace

PanelWindow::PanelWindow(std::string address, WindowKind kind, WindowSize size, WindowHooks hooks)
    : address_(std::move(address)),
      origin_(originOf(address_)),
      hooks_(std::move(hooks)),
      context_(newWebContext(kind)),
      contentManager_(webkit_user_content_manager_new()) {
    webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_.get(), kWindowChannel,
                                                                           nullptr);
    g_signal_connect(contentManager_.get(), "script-message-with-reply-received::varneloWindow",
                     G_CALLBACK(onWindowRequest), this);
    glib::GObjectPtr<WebKitSettings> settings(newViewSettings());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         contentManager_.get(), "settings", settings.get(), nullptr));
    webkit_web_view_set_background_color(view_, &kBackground);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (kind == WindowKind::History) {
        // The window manager's frame, title bar and borders, as any document window has.
        gtk_widget_set_size_request(GTK_WIDGET(view_), kHistoryMinWidth, kHistoryMinHeight);
        gtk_window_set_title(window(), kHistoryTitle);
        gtk_window_set_default_size(window(), size.width, size.height);
        normalSize_ = size;
    } else {
        // The page draws its own title bar.
        gtk_widget_set_size_request(GTK_WIDGET(view_), kWidth, kHeight);
        gtk_window_set_title(window(), kTitle);
        gtk_window_set_decorated(window(), FALSE);
        gtk_window_set_resizable(window(), FALSE);
        normalSize_ = {kWidth, kHeight};
    }
    gtk_window_set_position(window(), GTK_WIN_POS_CENTER);
    setWindowIcon(window());
    glib::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // The page takes the keyboard whenever the window has it.
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(onButtonRelease), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveChanged), this);
}

// The window with its view goes before the content manager and the web
// context that the view uses; the members let those go afterwards.
PanelWindow::~PanelWindow() {
    // The content manager's signal carries this object as its data, so it is disconnected first
    // and no page message can call into an object being torn down.
    g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
    gtk_widget_destroy(window_);
}

// The address carries a ticket that is good once; a page loaded again is
// admitted by the cookie the first load got.
void PanelWindow::load() {
    webkit_web_view_load_uri(view_, ticketUsed_ ? origin_.c_str() : address_.c_str());
    ticketUsed_ = true;
}

bool PanelWindow::onOwnOrigin(const char* uri) const {
    return uri != nullptr && !origin_.empty() && std::string_view(uri).starts_with(origin_);
}

void PanelWindow::hide() {
    if (!everShown_) hiddenBeforeShown_ = true;
    // A second hide must not overwrite the stored position with that of a window no longer on the
    // screen.
    if (!gtk_widget_get_visible(window_)) return;
    // Kept, so that the window comes back where the user left it.
    gtk_window_get_position(window(), &lastX_, &lastY_);
    gtk_widget_hide(window_);
}

void PanelWindow::show() {
    hiddenBeforeShown_ = false;
    // The first show skips the move: no position has been stored yet, and a move to 0,0 would undo
    // the centring.
    if (everShown_ && !gtk_widget_get_visible(window_)) gtk_window_move(window(), lastX_, lastY_);
    everShown_ = true;
    gtk_window_deiconify(window());
    gtk_widget_show(window_);
    gtk_window_present_with_time(window(), presentationTime(window_));
}

void PanelWindow::unminimise() {
    if (fullscreen_) return;
    gtk_window_deiconify(window());
    gtk_widget_show(window_);
}

// Copies the button's state at the moment the page's message arrives, which is later than the
// press itself. If the button was let go in between, nothing is armed.
void PanelWindow::armMoveFromLastPress() { moveArmed_ = primaryDown_; }

gboolean PanelWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<PanelWindow*>(self)->hooks_.onCloseRequest();
    return TRUE;
}

gboolean PanelWindow::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    // GDK reports a double click's second press as GDK_BUTTON_PRESS and then again as
    // GDK_2BUTTON_PRESS. The latter clears primaryDown_, so a double click leaves no press to
    // start a move from.
    window->primaryDown_ = event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY;
    window->moveArmed_ = false;
    window->pressButton_ = event->button;
    window->pressRootX_ = event->x_root;
    window->pressRootY_ = event->y_root;
    window->pressTime_ = event->time;
    return FALSE;
}

gboolean PanelWindow::onButtonRelease(GtkWidget*, GdkEventButton*, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    window->primaryDown_ = false;
    window->moveArmed_ = false;
    return FALSE;
}

gboolean PanelWindow::onMotion(GtkWidget*, GdkEventMotion*, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    if (!window->moveArmed_ || !window->primaryDown_) return FALSE;
    // Both flags are cleared because the window manager now takes the pointer, and the release may
    // not reach onButtonRelease. The drag is given the stored press position, so the window does
    // not lag by the distance moved since.
    window->moveArmed_ = false;
    window->primaryDown_ = false;
    gtk_window_begin_move_drag(window->window(), static_cast<gint>(window->pressButton_),
                               static_cast<gint>(window->pressRootX_), static_cast<gint>(window->pressRootY_),
                               window->pressTime_);
    return TRUE;
}

gboolean PanelWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    window->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

gboolean PanelWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    // A maximised window's size is the screen's; the one to come back to is
    // the size before.
    if (!window->maximised_ && !window->fullscreen_) {
        gtk_window_get_size(window->window(), &window->normalSize_.width, &window->normalSize_.height);
    }
    return FALSE;
}

void PanelWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    // WebKit reports a load as finished after an error too, so the window then appears as well.
    // Later loads find everShown_ set and do not bring back a window the user has hidden.
    if (event == WEBKIT_LOAD_FINISHED && !window->everShown_ && !window->hiddenBeforeShown_) window->show();
}

// FALSE leaves a decision to WebKit's default handling; TRUE says it was settled here, so it has
// to follow each ignore.
gboolean PanelWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (static_cast<PanelWindow*>(self)->onOwnOrigin(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
    }
}

void PanelWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: window->recoverPage("ended unexpectedly"); break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: window->recoverPage("ran out of memory"); break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: window->recoverPage(""); break;  // we ended it: already told
    }
}

void PanelWindow::onResponsiveChanged(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    // The property changes in both directions, and only the loss of response matters. Ending the
    // process raises web-process-terminated, which does the reload, so the hook is called here and
    // not again there.
    if (webkit_web_view_get_is_web_process_responsive(window->view_)) return;
    window->hooks_.onWebProcessFailure("stopped responding");
    webkit_web_view_terminate_web_process(window->view_);
}

// An empty `what` means the hook has already been told. If the process ended before the first load
// finished, onLoadChanged has not shown the window, so it is shown here unless it was hidden on
// purpose.
void PanelWindow::recoverPage(const std::string& what) {
    if (!what.empty()) hooks_.onWebProcessFailure(what);
    if (!everShown_ && !hiddenBeforeShown_) show();
    load();
}

gboolean PanelWindow::onWindowRequest(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
    auto* window = static_cast<PanelWindow*>(self);
    if (!window->onOwnOrigin(webkit_web_view_get_uri(window->view_))) return FALSE;
    glib::GCharPtr request(jsc_value_to_string(message));
    if (std::string_view(request.get()) == "drag-press") window->armMoveFromLastPress();
    // The page's call waits on a promise, so a null reply goes out for requests that are not
    // recognised too.
    glib::GObjectPtr<JSCValue> done(jsc_value_new_null(jsc_value_get_context(message)));
    webkit_script_message_reply_return_value(reply, done.get());
    return TRUE;
}

}  // namespace varnelo::panel_host
