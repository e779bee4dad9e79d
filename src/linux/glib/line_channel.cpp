/*
 * Carries text lines over a socket with GIO: send writes synchronously, while readNext and onRead
 * form a loop with one read outstanding at a time. The constructor starts that loop; it goes on
 * until a read gives no line or the destructor cancels it.
 */
#include "linux/glib/line_channel.h"

namespace varnelo::glib {
namespace {

GSocketConnection* adopt(int fd) {
    // The connection keeps its own reference to the socket, so this one can go on return.
    const GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, nullptr));
    return g_socket_connection_factory_create_connection(socket.get());
}

}  // namespace

LineChannel::LineChannel(int fd, Handlers handlers)
    : handlers_(std::move(handlers)), connection_(adopt(fd)), cancellable_(g_cancellable_new()) {
    input_.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()))));
    readNext();
}

LineChannel::~LineChannel() {
    g_cancellable_cancel(cancellable_.get());
    g_io_stream_close(G_IO_STREAM(connection_.get()), nullptr, nullptr);
}

void LineChannel::send(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    g_output_stream_write_all(output, text.data(), text.size(), nullptr, nullptr, nullptr);
}

void LineChannel::readNext() {
    g_data_input_stream_read_line_async(input_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), &LineChannel::onRead,
                                        this);
}

void LineChannel::onRead(GObject* stream, GAsyncResult* result, gpointer self) {
    GError* failure = nullptr;
    const GCharPtr line(
        g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(stream), result, nullptr, &failure));
    const GErrorPtr error(failure);
    // The channel itself has gone: nothing of it may be touched.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* channel = static_cast<LineChannel*>(self);
    // No line means the end of the stream or an error, which includes text that is not UTF-8. No
    // new read is asked for, so onEnd comes once.
    if (!line) {
        channel->handlers_.onEnd();
        return;
    }
    // onLine must leave the channel alive, since readNext uses it afterwards.
    channel->handlers_.onLine(line.get());
    channel->readNext();
}

}  // namespace varnelo::glib
