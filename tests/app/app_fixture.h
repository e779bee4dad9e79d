#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace varnelo::app {

// Records what the application tells the window, as the shell would see it.
class RecordingShell : public ShellContext {
public:
    struct Event {
        std::string name;
        EventPayload payload;
    };

    void emitEvent(std::string_view name, const EventPayload& payload) override;
    void hideWindow() override {}
    void showWindow() override {}
    void unminimiseWindow() override {}

    std::vector<Event> events() const;
    // Waits (bounded) until an event of that name has arrived.
    bool waitFor(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// A private configuration folder and working folder for one application.
class AppFixture : public ::testing::Test {
protected:
    AppFixture();
    ~AppFixture() override;

    std::filesystem::path dataDir() const { return temp_ / "config" / "VarneloDesktopServer"; }
    std::filesystem::path configPath() const { return dataDir() / "config.json"; }
    std::filesystem::path logPath() const { return temp_ / "work" / "app.log"; }
    std::string readLog() const;
    void writeConfig(const std::string& content) const;
    std::string readConfig() const;

    // Starts the application and waits until its start task is through.
    App& start(AppOptions options = {});
    // Waits (bounded) until the application's server listens; its port.
    std::uint16_t waitForPort();

    testing::TempDir temp_;
    testing::ScopedEnvironment configHome_;
    RecordingShell shell_;
    std::unique_ptr<App> app_;

private:
    std::filesystem::path previousDir_;
};

}  // namespace varnelo::app
