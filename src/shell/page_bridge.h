#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/shell_context.h"
#include "concurrency/task_group.h"
#include "page/page_api.h"

namespace varnelo::shell {

class DesktopWindow;
class UiQueue;

// The bridge between the page's script and the application: places the
// varnelo.main.App functions and the varneloRuntime events in the page before
// its own script, runs each call on a task of its own and answers it on the UI
// thread, and delivers events to the page's listeners.
//
// Only the page's own origin is answered: the window shows nothing else, and a
// message that arrives while the view is anywhere else is ignored.
class PageBridge {
public:
    PageBridge(DesktopWindow& window, UiQueue& queue, page::PageApi api);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // UI thread. Calls every listener of `name` in the page with the payload
    // as its one argument; dropped when the page has none. Events reach the
    // page in the order given: one script at a time carries all those that
    // came while the one before it ran.
    void deliver(std::string_view name, const app::EventPayload& payload);

private:
    static gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self);
    static gboolean onWindowRequest(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
    bool fromOwnPage() const;
    void sendPendingEvents();
    static void onEventsSent(GObject* view, GAsyncResult* result, gpointer self);

    DesktopWindow& window_;
    UiQueue& queue_;
    page::PageApi api_;
    std::string pendingEvents_;  // script that delivers the events not yet sent
    bool eventsInFlight_ = false;
    // Last member: joined before anything the calls use goes.
    concurrency::TaskGroup calls_;
};

}  // namespace varnelo::shell
