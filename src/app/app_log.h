#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "app/shell_context.h"
#include "log/event_log.h"
#include "log/log_output.h"

namespace varnelo::app {

// The program's log: each message as one line in app.log (and on standard
// output), and as a "log" event to the page once a shell is attached.
class AppLog final : public log::EventLog {
public:
    // Opens app.log in the log folder; a file that cannot be opened is told on
    // standard output and the lines go there alone.
    void setupLogger();
    void closeFile() { output_.closeFile(); }

    // Events to the page go through `ctx` from now on (null: none).
    void attach(ShellContext* ctx) { ctx_.store(ctx, std::memory_order_release); }
    ShellContext* shell() const { return ctx_.load(std::memory_order_acquire); }
    void emit(std::string_view name, const EventPayload& payload);

    void write(log::Severity severity, std::string_view message, const std::source_location& where) override;

    // For lines that carry their own layout (access lines) or no tag (the
    // server's own complaints).
    log::LogOutput& output() { return output_; }

private:
    log::LogOutput output_;
    std::atomic<ShellContext*> ctx_{nullptr};
};

}  // namespace varnelo::app
