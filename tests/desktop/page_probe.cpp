#include "page_probe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace varnelo::testing {
namespace {

struct Probe {
    WebKitWebView* view;
    app::ShellContext* shell;
};

struct Exchange {
    Probe* probe;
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
    const std::string_view line(body);
    if (line.starts_with("!burst ")) {
        const int count = std::atoi(body + 7);
        app::ShellContext* shell = exchange->probe->shell;
        std::thread([shell, count] {
            for (int i = 0; i < count; ++i) shell->emitEvent("log", "burst " + std::to_string(i));
        }).join();
        answer(exchange, "{\"value\":null}");
    } else {
        webkit_web_view_call_async_javascript_function(exchange->probe->view, body, -1, nullptr, nullptr, nullptr,
                                                       nullptr, onScriptDone, exchange);
    }
    g_free(body);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer probe) {
    auto* exchange =
        new Exchange{static_cast<Probe*>(probe), G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
    exchange->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_read_line_async(exchange->input, G_PRIORITY_DEFAULT, nullptr, onLine, exchange);
    return TRUE;
}

}  // namespace

void startPageProbe(WebKitWebView* view, app::ShellContext& shell) {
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
    // Both kept for the life of the process.
    auto* probe = new Probe{view, &shell};
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), probe);
    g_socket_service_start(service);
}

}  // namespace varnelo::testing
