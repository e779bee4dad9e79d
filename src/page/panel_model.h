#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/server_config.h"
#include "app/shell_context.h"

namespace varnelo::page {

// One line of the panel's log list.
struct PanelLine {
    std::string text;
    // When the program received the log event, in milliseconds since the
    // epoch; none for the outcome of a start or stop, which carries no time.
    std::optional<std::int64_t> at;
};

// The control panel's state, kept by the program for as long as it runs, so
// that a page that goes away (its window hidden and its process ended) comes
// back as the user left it: whether the service runs, the port field's text,
// and the log list with its rules.
//
// Every change reaches the pages that listen as one JSON message
// {"name":...,"items":[...]}, in the order the changes were made:
//   "state"          [{"port":..,"is_running":..,"lines":[{"text":..,"at":..}..]}]
//                    the whole state, first on every subscription
//   "log"            [text, at]   a log event's line, after which the list is trimmed
//   "status_change"  [running]
//   "command"        [line]       "Command: <result>" or "[ERROR] <failure>", never trimmed
// The list starts with the first page that subscribes: log events before it
// are not kept, and the port and running flag are the settings' at that
// moment.
class PanelModel {
public:
    using Listener = std::function<void(const std::string& message)>;

    // Lines kept after a log event; outcome lines may take the list past it.
    static constexpr std::size_t kMaxEventLines = 200;

    explicit PanelModel(std::function<app::ServerConfig()> settings) : settings_(std::move(settings)) {}

    // Sends the state to `listener` at once, then every change until
    // `unsubscribe`. The listener runs with the model locked: it must only
    // hand the message on.
    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t subscription);

    // The application's events ("log" and "status_change").
    void applyEvent(std::string_view name, const app::EventPayload& payload);
    // A start or stop that the program ran to its end, whether or not a page
    // is still there to see it.
    void applyToggleResult(bool requested, std::string_view result);
    // A start or stop that was refused.
    void applyToggleFailure(std::string_view failure);
    void setPort(std::string port);
    void clear();

private:
    void appendLine(PanelLine line, std::string message);
    void publish(const std::string& message);
    std::string stateMessage() const;

    std::function<app::ServerConfig()> settings_;
    mutable std::mutex mutex_;
    bool started_ = false;  // a page has subscribed
    std::string port_;
    bool isRunning_ = false;
    std::deque<PanelLine> lines_;
    std::uint64_t nextSubscription_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace varnelo::page
