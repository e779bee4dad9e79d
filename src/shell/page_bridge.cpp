/*
 * Carries messages between the page's script and the application over two WebKit channels, and
 * events the other way as evaluated scripts. A call arrives on the UI thread, is worked out on a
 * task, and its answer is posted back through the UI queue; a window request is answered at once.
 * Events gather in `pendingEvents_` while `eventsInFlight_` is set, and the completion callback
 * sends what has gathered. WebKit's callbacks hold a plain pointer to the bridge.
 */
#include "shell/page_bridge.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "glib/glib_handles.h"
#include "json/json_writer.h"
#include "shell/desktop_window.h"
#include "shell/page_scheme.h"
#include "shell/ui_queue.h"

namespace varnelo::shell {
namespace {

constexpr const char* kCallChannel = "varneloCall";
constexpr const char* kWindowChannel = "varneloWindow";
constexpr const char* kBridgeScript = "/app/varnelo/shell/bridge.js";

// Loads the script and puts the operation names in it as an array literal, so the page's functions
// follow `PageApi` without a second list. The resource bundle must be registered before a bridge
// is built.
std::string bridgeScript() {
    glib::GBytesPtr source(g_resources_lookup_data(kBridgeScript, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(source.get(), &size));
    std::string script(data, size);
    std::string names = "[";
    for (const std::string_view name : page::PageApi::operationNames()) {
        // A size of 1 means only the opening bracket is there, so the first name gets no comma:
        // names a and b give ["a","b"].
        if (names.size() > 1) names += ',';
        json::appendQuoted(names, name);
    }
    names += ']';
    // Replaces the first occurrence only. The placeholder must be present: without it `find`
    // returns npos and `replace` throws std::out_of_range.
    script.replace(script.find("__OPERATIONS__"), std::string_view("__OPERATIONS__").size(), names);
    return script;
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Call on the UI thread. The text goes over as a C string, so it would end at an embedded NUL.
void replyWithText(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    glib::GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

PageBridge::PageBridge(DesktopWindow& window, UiQueue& queue, page::PageApi api)
    : window_(window), queue_(queue), api_(api) {
    WebKitUserContentManager* content = window_.contentManager();
    const std::string script = bridgeScript();
    // WebKit expects a list that ends in null; only addresses matching the pattern get the script.
    const char* const ownPage[] = {"varnelo://app/*", nullptr};
    WebKitUserScript* userScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownPage, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    webkit_user_script_unref(userScript);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallChannel, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kWindowChannel, nullptr);
    // The part after the double colon must equal the registered channel name, or the handler is
    // never called.
    g_signal_connect(content, "script-message-with-reply-received::varneloCall", G_CALLBACK(onCall), this);
    g_signal_connect(content, "script-message-with-reply-received::varneloWindow", G_CALLBACK(onWindowRequest),
                     this);
}

// Disconnects first, so that no new call can start while the running ones are joined. An answer
// still queued after that holds its own context and reply and does not touch the bridge.
PageBridge::~PageBridge() {
    g_signal_handlers_disconnect_by_data(window_.contentManager(), this);
    calls_.joinAll();
}

// Goes by the address the view has now. Before anything is loaded that is null, which counts as
// not the page.
bool PageBridge::fromOwnPage() const { return isPageUri(webkit_web_view_get_uri(window_.view())); }

gboolean PageBridge::onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* bridge = static_cast<PageBridge*>(self);
    if (!bridge->fromOwnPage() || !jsc_value_is_string(message)) return FALSE;
    glib::GCharPtr envelope(jsc_value_to_string(message));
    // The reply goes back on the UI thread, in the script context the call came from.
    auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                               glib::GObjectUnref{});
    // The answer comes after this handler has returned, so it needs a reference of its own.
    // `ReplyPtr` can only be moved; the shared pointer around it keeps the lambdas that capture it
    // copyable.
    auto pending = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
    // Both references move on with the answer, so that the last one is let go
    // on the UI thread.
    bridge->calls_.spawn([bridge, call = std::string(envelope.get()), context, pending]() mutable {
        std::string answer = bridge->api_.answer(call);
        bridge->queue_.post([context = std::move(context), pending = std::move(pending), answer = std::move(answer)] {
            replyWithText(pending->get(), context.get(), answer);
        });
    });
    return TRUE;
}

gboolean PageBridge::onWindowRequest(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    auto* bridge = static_cast<PageBridge*>(self);
    if (!bridge->fromOwnPage()) return FALSE;
    glib::GCharPtr request(jsc_value_to_string(message));
    // Any other request does nothing, but still gets the null reply below, so the page's promise
    // settles.
    if (std::string_view(request.get()) == "drag-press") bridge->window_.armMoveFromLastPress();
    glib::GObjectPtr<JSCValue> done(jsc_value_new_null(jsc_value_get_context(message)));
    webkit_script_message_reply_return_value(reply, done.get());
    return TRUE;
}

// Appends one statement to the waiting script: name "x" with payload true adds
// runtime.deliver("x",[true]); to it.
void PageBridge::deliver(std::string_view name, const app::EventPayload& payload) {
    pendingEvents_ += "runtime.deliver(";
    json::appendQuoted(pendingEvents_, name);
    pendingEvents_ += ",[";
    if (const auto* text = std::get_if<std::string>(&payload)) {
        json::appendQuoted(pendingEvents_, *text);
    } else {
        pendingEvents_ += std::get<bool>(payload) ? "true" : "false";
    }
    pendingEvents_ += "]);";
    // If A is sent at once and B and C come before its script has finished, both wait here and
    // `onEventsSent` sends them together, B first.
    if (!eventsInFlight_) sendPendingEvents();
}

void PageBridge::sendPendingEvents() {
    // The function wrapper keeps `runtime` out of the page's global scope, where a second `const`
    // of that name would be an error.
    const std::string script =
        "(() => { const runtime = window.varneloRuntime; if (runtime) { " + pendingEvents_ + " } })();";
    pendingEvents_.clear();
    eventsInFlight_ = true;
    webkit_web_view_evaluate_javascript(window_.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &PageBridge::onEventsSent, this);
}

void PageBridge::onEventsSent(GObject* view, GAsyncResult* result, gpointer self) {
    // A failure (a page being loaded again, say) drops those events, as for a
    // page without listeners.
    glib::GObjectPtr<JSCValue>(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    auto* bridge = static_cast<PageBridge*>(self);
    // Cleared before sending the rest, because `sendPendingEvents` sets it again for the script it
    // starts.
    bridge->eventsInFlight_ = false;
    if (!bridge->pendingEvents_.empty()) bridge->sendPendingEvents();
}

}  // namespace varnelo::shell
