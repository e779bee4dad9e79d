#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/server_config.h"
#include "app/shell_context.h"
#include "app/task_group.h"
#include "http/batch_worker.h"
#include "http/request_context.h"
#include "log/event_log.h"
#include "log/log_output.h"

namespace varnelo::http {
class Router;
class Server;
}  // namespace varnelo::http
namespace varnelo::records {
class Store;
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
};

// Owns the program's state for the whole run: settings, log, record store and
// HTTP server, and the shell context through which it reaches the page.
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
        log::logInfo(*this, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void LogError(log::LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
        log::logError(*this, format, std::forward<Args>(args)...);
    }

    // The HTTP service. Stopping waits up to 2 seconds for busy requests.
    void stopHttpServer();
    // Stops the service for the rest of the run without touching the settings;
    // a start still on its way is dropped as well.
    void haltHttpService();

    // Request handlers.
    void handleCheck(http::RequestContext& ctx);
    void handleRecord(http::RequestContext& ctx);
    void openFile(http::RequestContext& ctx);
    void showFolder(http::RequestContext& ctx);

    // Files and folders.
    std::string getAppDataDir() const;
    std::string getAppLogDir() const;
    std::string getConfigPath() const;

    void loadConfig();
    void saveConfig();
    void setupLogger();
    void initDB();

    // Blocks until the background start task has opened the store and either
    // started serving or decided not to; for callers that must not race it.
    void waitUntilStarted() const;
    // The port the current server listens on, 0 when none; useful with "0".
    std::uint16_t listeningPort() const;

    void write(log::Severity severity, std::string_view message, const std::source_location& where) override;

private:
    void runStartTask();
    // Serves on the calling thread until the server is stopped or fails,
    // unless a later start or stop request took a newer ticket meanwhile.
    void startHttpServer(std::uint64_t ticket);
    void stopHttpServerLocked();
    std::shared_ptr<const http::Router> buildRouter();
    void emit(std::string_view name, const EventPayload& payload);

    AppOptions options_;
    std::atomic<ShellContext*> ctx_{nullptr};

    mutable std::mutex serverMutex_;  // guards httpServer_ and every change of it
    std::shared_ptr<http::Server> httpServer_;
    // Servers whose stop ran out of time while requests were still busy; they
    // finish on their own, and are cut off for good when the App goes.
    std::vector<std::shared_ptr<http::Server>> stoppedBusy_;
    // Every start and stop request takes a new ticket; a start whose ticket is
    // no longer the newest when it gets to run was overtaken and does nothing.
    std::atomic<std::uint64_t> serviceTicket_{0};

    std::atomic<records::Store*> db_{nullptr};
    std::unique_ptr<records::Store> store_;

    ServerConfig Config;
    mutable std::shared_mutex mu;

    log::LogOutput logOutput_;

    mutable std::mutex startedMutex_;
    mutable std::condition_variable startedChanged_;
    bool started_ = false;
    // Opening and revealing files may wait on the desktop (a file manager
    // that is slow to answer); that waiting is done here, off the loops.
    http::BatchWorker<std::function<void()>> launches_{[](std::vector<std::function<void()>>& batch) {
        for (const auto& launch : batch) launch();
    }};
    // Last member: its threads are joined before anything they use goes.
    TaskGroup tasks_;
};

}  // namespace varnelo::app
