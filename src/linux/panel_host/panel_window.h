#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "linux/glib/glib_handles.h"

namespace varnelo::panel_host {

// The two windows the host shows.
enum class WindowKind {
    Panel,    // the control panel: frameless, fixed at 600 x 500
    History,  // the download history: a normal window, framed and resizable
};

struct WindowSize {
    int width;
    int height;
};

struct WindowHooks {
    // A close request (the window manager's close, Alt+F4, SIGINT); the window
    // is never closed, whatever the hook does.
    std::function<void()> onCloseRequest;
    // The web view's process ended or stopped answering; the page is loaded
    // again after this.
    std::function<void(const std::string& what)> onWebProcessFailure;
};

// A window of the panel host with its web view, on the UI thread: the
// frameless control panel, or the download history's normal window. Created
// hidden and centred; shown in front once the page's first load has
// finished, unless it was hidden meanwhile. The view shows the panel's own
// origin and nothing else: other origins, new windows, context menus and
// developer tools are refused. The page asks for window moves through the
// "varneloWindow" message handler.
class PanelWindow {
public:
    // `address` opens the page: its origin is the only one shown. `size` is
    // the history's first size; the panel's is its own.
    PanelWindow(std::string address, WindowKind kind, WindowSize size, WindowHooks hooks);
    ~PanelWindow();
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }

    // Starts loading the page.
    void load();

    void hide();
    // Shows the window in front with the keyboard focus.
    void show();
    void unminimise();
    // The size the window has when neither maximised nor full screen: what
    // it should open with next time.
    WindowSize normalSize() const { return normalSize_; }
    // The page says the last single primary press was in its drag region: if
    // the pointer moves before the button is let go, the window manager's own
    // move starts, from that press. A press let go without a move stays a click.
    void armMoveFromLastPress();

private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onButtonRelease(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean onMotion(GtkWidget*, GdkEventMotion*, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onResponsiveChanged(GObject*, GParamSpec*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onWindowRequest(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);

    bool onOwnOrigin(const char* uri) const;
    void recoverPage(const std::string& what);

    std::string address_;
    std::string origin_;  // "http://127.0.0.1:<port>/"
    WindowHooks hooks_;
    glib::GObjectPtr<WebKitWebContext> context_;
    glib::GObjectPtr<WebKitUserContentManager> contentManager_;
    GtkWidget* window_ = nullptr;    // owned by GTK's toplevel list, destroyed here
    WebKitWebView* view_ = nullptr;  // owned by the window
    bool everShown_ = false;
    bool hiddenBeforeShown_ = false;
    bool ticketUsed_ = false;
    int lastX_ = 0;
    int lastY_ = 0;
    bool fullscreen_ = false;
    bool maximised_ = false;
    WindowSize normalSize_{};
    // The last single press of the primary button on the view, while it is down.
    bool primaryDown_ = false;
    bool moveArmed_ = false;
    guint pressButton_ = 0;
    double pressRootX_ = 0;
    double pressRootY_ = 0;
    guint32 pressTime_ = 0;
};

}  // namespace varnelo::panel_host
