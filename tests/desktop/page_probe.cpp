/*
 * Answers script requests from a Unix socket by running them in the web view. A connection goes
 * through a chain of callbacks: onIncoming starts reading a line, onLine hands it to WebKit as a
 * function body, and onScriptDone turns the outcome into JSON for answer(), which writes it and
 * closes. One heap-allocated Exchange travels along the chain as the callbacks' data pointer, with
 * one step pending at a time.
 */
#include "page_probe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "linux/glib/glib_handles.h"

namespace varnelo::testing {
namespace {

// Holds references to the connection and its input until answer() deletes it. The view is borrowed
// and must outlive the exchange.
struct Exchange {
    WebKitWebView* view;
    glib::GObjectPtr<GSocketConnection> connection;
    glib::GObjectPtr<GDataInputStream> input;
};

std::string quoteJson(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would be escaped as control characters.
        if (static_cast<unsigned char>(*c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

// Writes the answer line and ends the exchange.
void answer(Exchange* exchange, const std::string& line) {
    // Takes ownership, so the exchange is gone when this returns and callers must not touch it
    // afterwards.
    const std::unique_ptr<Exchange> ended(exchange);
    GIOStream* connection = G_IO_STREAM(exchange->connection.get());
    const std::string text = line + "\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(connection), text.data(), text.size(), nullptr, nullptr,
                              nullptr);
    g_io_stream_close(connection, nullptr, nullptr);
}

void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    GError* failure = nullptr;
    const glib::GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure));
    const glib::GErrorPtr error(failure);
    // No value means the script threw or could not be run, and then the error is set.
    if (!value) {
        answer(exchange, "{\"error\":" + quoteJson(error->message) + "}");
        return;
    }
    // Indent 0 keeps the JSON on one line, as the reply format needs. A result without a JSON
    // form, such as undefined, is answered as null.
    const glib::GCharPtr json(jsc_value_to_json(value.get(), 0));
    answer(exchange, std::string("{\"value\":") + (json ? json.get() : "null") + "}");
}

void onLine(GObject* input, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    const glib::GCharPtr body(
        g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(input), result, nullptr, nullptr));
    // Reached when the client closes without sending anything, when the read fails, or when the
    // line is not valid UTF-8.
    if (!body) {
        answer(exchange, "{\"error\":\"no script\"}");
        return;
    }
    // -1 says the body is null-terminated. With no world name the script runs in the page's own
    // world and sees the page's globals.
    webkit_web_view_call_async_javascript_function(exchange->view, body.get(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   onScriptDone, exchange);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer view) {
    // The signal lends the connection for the length of the handler, so a reference of its own
    // keeps it open for the asynchronous steps.
    auto* exchange = new Exchange{static_cast<WebKitWebView*>(view),
                                  glib::GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(connection))),
                                  glib::GObjectPtr<GDataInputStream>(
                                      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))))};
    g_data_input_stream_read_line_async(exchange->input.get(), G_PRIORITY_DEFAULT, nullptr, onLine, exchange);
    return TRUE;
}

}  // namespace

// Does nothing unless the environment variable is set. The view goes to the signal handler as a
// plain pointer, so it has to live as long as the service.
void startPageProbe(WebKitWebView* view, panel_host::WindowKind kind) {
    const char* named = std::getenv("VARNELO_PROBE_SOCKET");
    if (named == nullptr) return;
    const std::string path = std::string(named) + (kind == panel_host::WindowKind::History ? "-history" : "");
    // A program of an earlier launch that ended at once left its socket behind.
    g_unlink(path.c_str());
    GSocketService* service = g_socket_service_new();
    const glib::GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    GError* error = nullptr;
    // Binding fails when a file already stands at the path, which is why the unlink comes first.
    // Any failure here is printed and ends the process.
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "page probe: %s\n", error->message);
        std::abort();
    }
    // Kept for the life of the process, as the view is.
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), view);
    g_socket_service_start(service);
}

}  // namespace varnelo::testing
