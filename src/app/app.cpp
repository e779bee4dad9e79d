#include "app/app.h"

#include <fmt/format.h>

#include "actions/cross_site_guard.h"
#include "actions/file_actions.h"
#include "app/settings_file.h"
#include "http/layers.h"
#include "http/router.h"
#include "http/server.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "platform/standard_streams.h"
#include "records/handlers.h"
#include "records/store.h"

namespace varnelo::app {
namespace {

constexpr auto kGracefulStopDeadline = std::chrono::seconds(2);
constexpr const char* kDataFolderName = "VarneloDesktopServer";

}  // namespace

App::App(AppOptions options) : options_(std::move(options)) {
    if (!options_.launcher) options_.launcher = platform::makeDesktopLauncher();
}

App::~App() {
    haltHttpService();
    tasks_.joinAll();
    // Connections of a stop that ran out of time still use this object; their
    // loops finish what is queued before the store goes.
    for (const auto& server : stoppedBusy_) server->closeAll();
    stoppedBusy_.clear();
}

void App::startup(ShellContext* ctx) {
    ctx_.store(ctx, std::memory_order_release);
    setupLogger();
    LogInfo("App starting up...");
    tasks_.spawn([this] { runStartTask(); });
}

void App::shutdown() { logOutput_.closeFile(); }

void App::runStartTask() {
    loadConfig();
    initDB();
    bool serveNow = false;
    std::uint64_t ticket = 0;
    {
        std::shared_lock lock(mu);
        serveNow = Config.IsRunning || options_.serveWhateverSettingsSay;
        ticket = serviceTicket_.load();
    }
    if (!serveNow) LogInfo("Server is disabled in config, waiting for manual start.");
    {
        std::lock_guard lock(startedMutex_);
        started_ = true;
    }
    startedChanged_.notify_all();
    if (serveNow) startHttpServer(ticket);
}

void App::waitUntilStarted() const {
    std::unique_lock lock(startedMutex_);
    startedChanged_.wait(lock, [this] { return started_; });
}

ServerConfig App::GetConfig() const {
    std::shared_lock lock(mu);
    return Config;
}

std::string App::ToggleServer(bool run, std::string port) {
    std::unique_lock lock(mu);
    Config.Port = std::move(port);
    Config.IsRunning = run;
    saveConfig();
    const std::uint64_t ticket = ++serviceTicket_;
    if (run) {
        // The new server reads the port once this call has let go of the lock.
        tasks_.spawn([this, ticket] { startHttpServer(ticket); });
        return "Started";
    }
    stopHttpServer();
    return "Stopped";
}

void App::HideToTray() {
    if (ShellContext* ctx = ctx_.load(std::memory_order_acquire)) ctx->hideWindow();
}

void App::ShowMe() {
    if (ShellContext* ctx = ctx_.load(std::memory_order_acquire)) {
        ctx->showWindow();
        ctx->unminimiseWindow();
    }
}

void App::startHttpServer(std::uint64_t ticket) {
    auto router = buildRouter();
    std::string port;
    {
        std::shared_lock lock(mu);
        port = Config.Port;
    }
    std::shared_ptr<http::Server> server;
    {
        std::lock_guard lock(serverMutex_);
        if (ticket != serviceTicket_.load()) return;  // a later start or stop overtook this one
        stopHttpServerLocked();
        server = std::make_shared<http::Server>(
            router, http::ServerOptions{
                        .port = port,
                        .errorLog = [this](std::string_view message,
                                           const std::source_location& where) {
                            logOutput_.writeProgramLine(message, where);
                        },
                    });
        httpServer_ = server;
    }
    LogInfo("HTTP Service starting on :{}", port);
    const auto failure = server->listenAndServe();
    if (!failure) return;

    LogError("HTTP Server crashed: {}", *failure);
    {
        std::unique_lock lock(mu);
        Config.IsRunning = false;
        saveConfig();
    }
    emit("status_change", false);
    if (options_.onServeFailed) options_.onServeFailed();
}

void App::stopHttpServer() {
    std::lock_guard lock(serverMutex_);
    stopHttpServerLocked();
}

void App::stopHttpServerLocked() {
    if (!httpServer_) return;
    if (const auto error = httpServer_->shutdown(kGracefulStopDeadline)) {
        LogError("Server forced to shutdown: {}", *error);
        stoppedBusy_.push_back(httpServer_);
    }
    httpServer_.reset();
    LogInfo("HTTP Service stopped");
}

void App::haltHttpService() {
    ++serviceTicket_;
    stopHttpServer();
}

std::uint16_t App::listeningPort() const {
    std::lock_guard lock(serverMutex_);
    return httpServer_ ? httpServer_->boundPort() : 0;
}

std::shared_ptr<const http::Router> App::buildRouter() {
    auto router = std::make_shared<http::Router>();
    router->use(http::accessLog([this](std::string_view line) { logOutput_.writeRawLine(line); }));
    router->use(http::recovery());
    router->use(http::corsMiddleware());
    // Every route refuses host names other than our own (a page on another
    // site reaching us through a name it resolves to this machine); the file
    // actions first refuse any request that a web page made.
    const auto ownHostsOnly = http::allowHosts({"localhost", "127.0.0.1", "[::1]"}, [this](std::string_view host) {
        LogError("Refused request for host {}", host);
    });
    const auto extensionOnly = actions::crossSiteGuard(*this);
    router->add("GET", "/check", {ownHostsOnly, [this](http::RequestContext& ctx) { handleCheck(ctx); }});
    router->add("POST", "/record", {ownHostsOnly, [this](http::RequestContext& ctx) { handleRecord(ctx); }});
    const auto onLaunchThread = [this](std::function<void()> launch) { launches_.push(std::move(launch)); };
    router->add("GET", "/open",
                {extensionOnly, ownHostsOnly,
                 http::offloaded(onLaunchThread, [this](http::RequestContext& ctx) { openFile(ctx); })});
    router->add("GET", "/show",
                {extensionOnly, ownHostsOnly,
                 http::offloaded(onLaunchThread, [this](http::RequestContext& ctx) { showFolder(ctx); })});
    router->noRoute({ownHostsOnly});
    return router;
}

void App::handleCheck(http::RequestContext& ctx) {
    records::handleCheck(ctx, db_.load(std::memory_order_acquire), *this);
}

void App::handleRecord(http::RequestContext& ctx) {
    records::handleRecord(ctx, db_.load(std::memory_order_acquire), *this);
}

void App::openFile(http::RequestContext& ctx) { actions::openFile(ctx, *options_.launcher, *this); }

void App::showFolder(http::RequestContext& ctx) { actions::showFolder(ctx, *options_.launcher, *this); }

std::string App::getAppDataDir() const {
    const auto configDir = platform::userConfigDir();
    if (!configDir) return platform::workingDir().value_or(".");
    const std::string dir = platform::joinPath(*configDir, kDataFolderName);
    (void)platform::createDirectories(dir);
    return dir;
}

std::string App::getAppLogDir() const {
    if (auto dir = platform::workingDir()) return *dir;
    return getAppDataDir();
}

std::string App::getConfigPath() const { return platform::joinPath(getAppDataDir(), "config.json"); }

void App::loadConfig() {
    std::unique_lock lock(mu);
    const std::string path = getConfigPath();
    if (const auto content = readSettingsFile(path)) {
        decodeSettings(*content, Config);
    } else {
        LogInfo("No config found, creating default at: {}", path);
    }
    if (Config.Port.empty()) Config.Port = "8899";
    if (Config.DbPath.empty()) {
        Config.DbPath = platform::joinPath(getAppDataDir(), "varnelodesktopserver.db");
    }
}

void App::saveConfig() {
    // Callers hold the write lock; a settings file that cannot be written is
    // left as it was.
    (void)replaceSettingsFile(getConfigPath(), encodeSettings(Config));
}

void App::setupLogger() {
    const std::string path = platform::joinPath(getAppLogDir(), "app.log");
    if (const std::string error = logOutput_.openFile(path); !error.empty()) {
        platform::writeStandardOutput(fmt::format("Failed to create log file: {}\n", error));
    }
}

void App::initDB() {
    std::string path;
    {
        std::shared_lock lock(mu);
        path = Config.DbPath;
    }
    LogInfo("Initializing database at: {}", path);
    auto opened = records::Store::open(path);
    if (const auto* error = std::get_if<records::StoreError>(&opened)) {
        LogError("Database connection failed: {}", error->message);
        return;
    }
    store_ = std::make_unique<records::Store>(std::move(std::get<records::Store>(opened)));
    if (const auto error = store_->migrate()) LogError("Database migration failed: {}", error->message);
    db_.store(store_.get(), std::memory_order_release);
}

void App::write(log::Severity severity, std::string_view message, const std::source_location& where) {
    const bool error = severity == log::Severity::Error;
    logOutput_.writeProgramLine(fmt::format("{} {}", error ? "[ERROR]" : "[INFO]", message), where);
    emit("log", error ? fmt::format("ERROR: {}", message) : std::string(message));
}

void App::emit(std::string_view name, const EventPayload& payload) {
    if (ShellContext* ctx = ctx_.load(std::memory_order_acquire)) ctx->emitEvent(name, payload);
}

}  // namespace varnelo::app
