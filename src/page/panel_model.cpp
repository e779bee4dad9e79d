/*
 * Keeps the panel's state under one mutex and sends changes to the subscribed listeners as
 * serialized messages. Events, toggle outcomes and the user's edits come in through the public
 * methods, which take the lock. The private helpers expect it to be held already, since the mutex
 * is not recursive.
 */
#include "page/panel_model.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>

namespace varnelo::page {
namespace {

namespace bj = boost::json;

std::string message(std::string_view name, bj::array items) {
    return bj::serialize(bj::object{{"name", name}, {"items", std::move(items)}});
}

std::int64_t nowInMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint64_t PanelModel::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        // The settings are read just for the first subscriber; later ones get the state kept here.
        // The function runs under the lock, so it must not call back into the model.
        const app::ServerConfig config = settings_();
        port_ = config.Port;
        isRunning_ = config.IsRunning;
        started_ = true;
    }
    // Sending the state and adding the listener under one lock leaves no gap in which a change
    // could be missed or arrive before the state.
    listener(stateMessage());
    const std::uint64_t subscription = nextSubscription_++;
    listeners_.emplace(subscription, std::move(listener));
    return subscription;
}

// Waits for a message being sent, so the listener is not called again once this returns. A
// listener must not call it, as the lock is already held there.
void PanelModel::unsubscribe(std::uint64_t subscription) {
    std::lock_guard lock(mutex_);
    listeners_.erase(subscription);
}

void PanelModel::applyEvent(std::string_view name, const app::EventPayload& payload) {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    if (name == "log") {
        const auto& text = std::get<std::string>(payload);
        const std::int64_t at = nowInMilliseconds();
        appendLine({text, at}, message("log", {bj::string_view(text), at}));
        // At most one line goes per event, so outcome lines beyond the limit
        // stay until the user clears the list.
        if (lines_.size() > kMaxEventLines) lines_.pop_front();
    } else if (name == "status_change") {
        isRunning_ = std::get<bool>(payload);
        publish(message("status_change", {isRunning_}));
    }
}

void PanelModel::applyToggleResult(bool requested, std::string_view result) {
    std::lock_guard lock(mutex_);
    isRunning_ = requested;
    publish(message("status_change", {isRunning_}));
    // Both messages go out under the same lock, so no other change comes between the status and
    // its line.
    std::string line = "Command: " + std::string(result);
    appendLine({line, std::nullopt}, message("command", {bj::string_view(line)}));
}

void PanelModel::applyToggleFailure(std::string_view failure) {
    std::lock_guard lock(mutex_);
    std::string line = "[ERROR] " + std::string(failure);
    appendLine({line, std::nullopt}, message("command", {bj::string_view(line)}));
}

// Sends no message, and neither does clear: other open pages see the change in the state of their
// next subscription.
void PanelModel::setPort(std::string port) {
    std::lock_guard lock(mutex_);
    port_ = std::move(port);
}

void PanelModel::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void PanelModel::appendLine(PanelLine line, std::string change) {
    lines_.push_back(std::move(line));
    publish(change);
}

void PanelModel::publish(const std::string& change) {
    for (const auto& [subscription, listener] : listeners_) listener(change);
}

std::string PanelModel::stateMessage() const {
    bj::array lines;
    for (const PanelLine& line : lines_) {
        bj::object entry{{"text", line.text}};
        // Outcome lines have no time, and their entry then lacks the key instead of holding null.
        if (line.at) entry["at"] = *line.at;
        lines.push_back(std::move(entry));
    }
    return message("state", {bj::object{{"port", port_}, {"is_running", isRunning_}, {"lines", std::move(lines)}}});
}

}  // namespace varnelo::page
