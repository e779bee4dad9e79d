#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "linux/glib/glib_handles.h"

namespace varnelo::glib {

// Text lines both ways over one connected stream socket, on the thread that
// runs the GLib main loop. Each line that arrives goes to `onLine` without its
// line end; `onEnd` is called once, when the other side closes or the socket
// fails, and no line follows it.
class LineChannel {
public:
    struct Handlers {
        std::function<void(std::string_view line)> onLine;
        std::function<void()> onEnd;
    };

    // Takes `fd`, a connected stream socket, which it closes.
    LineChannel(int fd, Handlers handlers);
    ~LineChannel();
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    // Writes one line; a line end in `line` is not allowed. Lost when the
    // other side has gone.
    void send(std::string_view line);

private:
    static void onRead(GObject* stream, GAsyncResult* result, gpointer self);
    void readNext();

    Handlers handlers_;
    GObjectPtr<GSocketConnection> connection_;
    GObjectPtr<GDataInputStream> input_;
    // Cancelled when the channel goes, so that no read finishes into it.
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace varnelo::glib
