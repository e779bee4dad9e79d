/*
 * Runs an App with a configuration home and working directory inside a temporary folder, and
 * records the events it emits so that a test can wait for them. The working directory belongs to
 * the whole process, so two fixtures must not overlap in one process.
 */
#include "app_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace varnelo::app {

using namespace std::chrono_literals;

void RecordingShell::emitEvent(std::string_view name, const EventPayload& payload) {
    {
        // The lock ends before notify_all(), so a woken waiter does not block on it at once.
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(name), payload});
    }
    changed_.notify_all();
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool RecordingShell::waitFor(std::string_view name) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so an event emitted earlier counts; after 20 seconds
    // without it the result is false.
    return changed_.wait_for(lock, 20s, [&] {
        for (const Event& event : events_) {
            if (event.name == name) return true;
        }
        return false;
    });
}

AppFixture::AppFixture()
    : configHome_(testing::kConfigHomeVariable, (temp_ / "config").string()),
      previousDir_(std::filesystem::current_path()) {
    std::filesystem::create_directories(temp_ / "config");
    std::filesystem::create_directories(temp_ / "work");
    std::filesystem::current_path(temp_ / "work");
}

AppFixture::~AppFixture() {
    // The App goes while its working directory is still in place, and the process leaves that
    // directory before temp_ is destroyed.
    app_.reset();
    std::filesystem::current_path(previousDir_);
}

std::string AppFixture::readLog() const {
    std::ifstream in(logPath());
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void AppFixture::writeConfig(const std::string& content) const {
    std::filesystem::create_directories(dataDir());
    std::ofstream(configPath()) << content;
}

std::string AppFixture::readConfig() const {
    std::ifstream in(configPath());
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

App& AppFixture::start(AppOptions options) {
    // On a second start the new App is built before the old one is destroyed.
    app_ = std::make_unique<App>(std::move(options));
    app_->startup(&shell_);
    app_->waitUntilStarted();
    return *app_;
}

std::uint16_t AppFixture::waitForPort() {
    // 2000 tries 5 ms apart wait at least 10 seconds; then the test is marked failed but goes on
    // with port 0.
    for (int i = 0; i < 2000; ++i) {
        if (const auto port = app_->listeningPort()) return port;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the server did not start listening";
    return 0;
}

}  // namespace varnelo::app
