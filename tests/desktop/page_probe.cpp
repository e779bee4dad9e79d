#include "page_probe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnelo::testing {
namespace {

struct Exchange {
    WebKitWebView* view;
    GSocketConnection* connection;
    GDataInputStream* input;
};

std::string quoteJson(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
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

void answer(Exchange* exchange, const std::string& line) {
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(exchange->connection));
    const std::string text = line + "\n";
    g_output_stream_write_all(output, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(exchange->connection), nullptr, nullptr);
    g_object_unref(exchange->input);
    g_object_unref(exchange->connection);
    delete exchange;
}

void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        answer(exchange, "{\"error\":" + quoteJson(error->message) + "}");
        g_error_free(error);
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    answer(exchange, std::string("{\"value\":") + (json != nullptr ? json : "null") + "}");
    g_free(json);
    g_object_unref(value);
}

void onLine(GObject* input, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    char* body = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(input), result, nullptr, nullptr);
    if (body == nullptr) {
        answer(exchange, "{\"error\":\"no script\"}");
        return;
    }
    webkit_web_view_call_async_javascript_function(exchange->view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   onScriptDone, exchange);
    g_free(body);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer view) {
    auto* exchange = new Exchange{WEBKIT_WEB_VIEW(view), G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
    exchange->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_read_line_async(exchange->input, G_PRIORITY_DEFAULT, nullptr, onLine, exchange);
    return TRUE;
}

}  // namespace

void startPageProbe(WebKitWebView* view) {
    const char* path = std::getenv("VARNELO_PROBE_SOCKET");
    if (path == nullptr) return;
    // A program of an earlier launch that ended at once left its socket behind.
    g_unlink(path);
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "page probe: %s\n", error->message);
        std::abort();
    }
    g_object_unref(address);
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), view);
    g_socket_service_start(service);  // kept for the life of the process
}

}  // namespace varnelo::testing
