#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace varnelo::panel {

// Tells the open history pages that the records changed, whoever changed
// them: this program, the headless service or the records command all write
// the same file, and only the file tells. While a page listens, a thread of
// its own asks `changed` every half second; while none does, it sleeps.
class HistoryFeed {
public:
    using Listener = std::function<void(const std::string& message)>;

    static constexpr std::chrono::milliseconds kInterval{500};
    // What each listener gets when the records changed.
    static constexpr const char* kChanged = R"({"name":"changed","items":[]})";

    explicit HistoryFeed(std::function<bool()> changed);
    ~HistoryFeed();
    HistoryFeed(const HistoryFeed&) = delete;
    HistoryFeed& operator=(const HistoryFeed&) = delete;

    // The listener runs on the feed's thread with the feed locked: it must
    // only hand the message on.
    std::uint64_t subscribe(Listener listener);
    // Whether it was the last listener.
    bool unsubscribe(std::uint64_t subscription);

private:
    void watch();

    std::function<bool()> changed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextSubscription_ = 1;
    bool stopping_ = false;
    // Last: it starts once everything it uses exists.
    std::thread thread_;
};

}  // namespace varnelo::panel
