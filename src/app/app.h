#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_log.h"
#include "app/http_service.h"
#include "app/server_config.h"
#include "app/settings_store.h"
#include "app/shell_context.h"
#include "concurrency/batch_worker.h"
#include "concurrency/published_once.h"
#include "concurrency/task_group.h"
#include "log/event_log.h"

namespace varnelo::store {
class Store;
}
namespace varnelo::fingerprint {
class Fingerprinter;
}
namespace varnelo::platform {
class Launcher;
}

namespace varnelo::app {

struct AppOptions {
    // The headless service serves whatever "is_running" says; the desktop
    // program follows the setting.
    bool serveWhateverSettingsSay = false;
    // Called when serving ends by a failure (after the failure is handled).
    std::function<void()> onServeFailed = {};
    // Opens and reveals files; the desktop's own launcher when empty.
    std::shared_ptr<platform::Launcher> launcher = {};
    // Fingerprints the saved files in the background (a thread at the
    // lowest priority), so that moved and renamed files can be found again.
    bool fingerprintFiles = true;
};

// The program for the whole run: it puts together the settings, the log, the
// record store and the HTTP service, runs the start sequence, and offers the
// page its operations.
class App final : public log::EventLog {
public:
    explicit App(AppOptions options = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start hook: keeps the shell context (may be null), opens the log and
    // starts the background start task. Returns at once.
    void startup(ShellContext* ctx);
    // Stop hook: closes the log file.
    void shutdown();

    // Page-callable.
    ServerConfig GetConfig() const;
    std::string ToggleServer(bool run, std::string port);
    // Hides the window to the tray; nothing before startup.
    void HideToTray();
    // Shows the window in front, restored if minimised; nothing before startup.
    void ShowMe();

    template <typename... Args>
    void LogInfo(log::LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
        log::logInfo(log_, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void LogError(log::LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
        log::logError(log_, format, std::forward<Args>(args)...);
    }
    // A message written elsewhere (the page's own log calls).
    void write(log::Severity severity, std::string_view message, const std::source_location& where) override {
        log_.write(severity, message, where);
    }

    // Stops the service for the rest of the run without touching the
    // settings, and waits for the background tasks: a process that ends
    // right after has no thread of its own still ending.
    void haltHttpService();
    // Blocks until the background start task has opened the store and either
    // started serving or decided not to; for callers that must not race it.
    void waitUntilStarted() const;
    // The port the current server listens on, 0 when none; useful with "0".
    std::uint16_t listeningPort() const { return httpService_.listeningPort(); }

private:
    void runStartTask();
    void initDB();
    void startFingerprints(store::Store& store, const std::string& path);
    void onServeFailed(const std::string& failure);
    std::shared_ptr<const http::Router> buildRouter();

    AppOptions options_;
    AppLog log_;
    SettingsStore settings_;
    // Started with the store, and gone after it: the store's saves tell it
    // of each new file until the store's last write is done.
    std::unique_ptr<fingerprint::Fingerprinter> fingerprinter_;
    std::mutex fingerprinterMutex_;  // fingerprinter_ between the start task and shutdown()
    bool fingerprintingEnded_ = false;
    // Opened by the start task, read by every request.
    concurrency::PublishedOnce<store::Store> db_;

    mutable std::mutex startedMutex_;
    mutable std::condition_variable startedChanged_;
    bool started_ = false;

    // Opening and revealing files may wait on the desktop (a file manager
    // that is slow to answer); that waiting is done here, off the loops.
    concurrency::BatchWorker<std::function<void()>> launches_{[](std::vector<std::function<void()>>& batch) {
        for (const auto& launch : batch) launch();
    }};
    HttpService httpService_;
    // Last member: its threads are joined before anything they use goes.
    concurrency::TaskGroup tasks_;
};

}  // namespace varnelo::app
