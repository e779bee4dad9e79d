/*
 * Wires settings, log, record store and HTTP service together and drives them through one run.
 * startup() hands the slow work to a background task, which loads the settings, opens and
 * publishes the store, wakes waitUntilStarted() and then serves on that same thread. Later starts
 * and stops come through ToggleServer(), and tickets decide which request wins. Each new server
 * gets a fresh router built from the settings of that moment.
 */
#include "app/app.h"

#include "fingerprint/fingerprinter.h"

#include "platform/launcher.h"
#include "service/service_router.h"
#include "store/store.h"

namespace varnelo::app {

App::App(AppOptions options)
    : options_(std::move(options)),
      httpService_(HttpService::Hooks{
                       .buildRouter = [this] { return buildRouter(); },
                       .port = [this] { return settings_.read().Port; },
                       .onFailed = [this](const std::string& failure) { onServeFailed(failure); },
                   },
                   log_, log_.output()) {
    // buildRouter() dereferences the launcher unchecked, so it has to be set before a server can
    // start.
    if (!options_.launcher) options_.launcher = platform::makeDesktopLauncher();
}

App::~App() {
    // Halting comes first because a serving task returns only once its server stops; joining
    // before that would wait forever.
    httpService_.halt();
    tasks_.joinAll();
}

void App::startup(ShellContext* ctx) {
    log_.attach(ctx);
    log_.setupLogger();
    LogInfo("App starting up...");
    tasks_.spawn([this] { runStartTask(); });
}

void App::shutdown() {
    // The process may end without destroying the app: the fingerprinter
    // ends its transaction first, or the store's next reader finds a journal
    // to roll back (which a read-only store cannot).
    {
        std::lock_guard lock(fingerprinterMutex_);
        // Set even when there is no fingerprinter yet, so a start task still opening the store
        // discards the one it makes.
        fingerprintingEnded_ = true;
        if (fingerprinter_) fingerprinter_->stop();
    }
    log_.closeFile();
}

void App::haltHttpService() {
    httpService_.halt();
    tasks_.joinAll();
}

void App::runStartTask() {
    settings_.loadConfig(log_);
    initDB();
    const bool serveNow = settings_.read().IsRunning || options_.serveWhateverSettingsSay;
    // Taken before waiters wake: a toggle or halt made after waitUntilStarted() then holds a newer
    // ticket and overrides this start.
    const std::uint64_t ticket = httpService_.currentTicket();
    if (!serveNow) LogInfo("Server is disabled in config, waiting for manual start.");
    {
        std::lock_guard lock(startedMutex_);
        started_ = true;
    }
    startedChanged_.notify_all();
    // Blocks while serving, so the notification above cannot wait until after it.
    if (serveNow) httpService_.startHttpServer(ticket);
}

void App::waitUntilStarted() const {
    std::unique_lock lock(startedMutex_);
    startedChanged_.wait(lock, [this] { return started_; });
}

ServerConfig App::GetConfig() const { return settings_.read(); }

std::string App::ToggleServer(bool run, std::string port) {
    // Held until the answer, the stop included.
    auto writer = settings_.write();
    writer.config().Port = std::move(port);
    writer.config().IsRunning = run;
    writer.saveConfig();
    // Drawn under the settings lock, so ticket order matches the order of saves. If a start draws
    // 5 and a stop then draws 6, the start finds 5 outdated and serves nothing.
    const std::uint64_t ticket = httpService_.takeTicket();
    if (run) {
        // The new server reads the port once this call has let go of the lock.
        tasks_.spawn([this, ticket] { httpService_.startHttpServer(ticket); });
        return "Started";
    }
    httpService_.stopHttpServer();
    return "Stopped";
}

void App::HideToTray() {
    if (ShellContext* ctx = log_.shell()) ctx->hideWindow();
}

void App::ShowMe() {
    if (ShellContext* ctx = log_.shell()) {
        ctx->showWindow();
        ctx->unminimiseWindow();
    }
}

void App::onServeFailed(const std::string& failure) {
    LogError("HTTP Server crashed: {}", failure);
    {
        // The inner scope frees the settings lock before the event and the callback, which could
        // otherwise deadlock by reading the settings.
        auto writer = settings_.write();
        writer.config().IsRunning = false;
        writer.saveConfig();
    }
    log_.emit("status_change", false);
    if (options_.onServeFailed) options_.onServeFailed();
}

std::shared_ptr<const http::Router> App::buildRouter() {
    return service::buildServiceRouter(service::ServiceParts{
        .accessLog = [this](std::string_view line) { log_.output().writeRawLine(line); },
        .log = log_,
        .store = [this] { return db_.get(); },
        .launcher = *options_.launcher,
        .launchThread = [this](std::function<void()> launch) { launches_.push(std::move(launch)); },
        .allowedOrigins = service::AllowedOrigins(settings_.read().AllowedOrigins),
    });
}

void App::initDB() {
    const std::string path = settings_.read().DbPath;
    LogInfo("Initializing database at: {}", path);
    auto opened = store::Store::open(path);
    if (!opened) {
        LogError("Database connection failed: {}", opened.error().message);
        return;
    }
    auto store = std::make_unique<store::Store>(std::move(*opened));
    if (const auto migrated = store->migrate(); !migrated) {
        LogError("Database migration failed: {}", migrated.error().message);
    } else if (options_.fingerprintFiles) {
        startFingerprints(*store, path);
    }
    // A store whose migration failed is published too, only without fingerprints; after a failed
    // open, db_.get() stays null.
    db_.publish(std::move(store));
}

void App::startFingerprints(store::Store& store, const std::string& path) {
    auto started = fingerprint::Fingerprinter::start(
        path, {.onProblem = [this](const std::string& problem) { LogError("{}", problem); }});
    if (!started) {
        // The service works on without: records are then dropped as before.
        LogError("Fingerprints unavailable: {}", started.error().message);
        return;
    }
    std::lock_guard lock(fingerprinterMutex_);
    if (fingerprintingEnded_) return;  // the program ended while the store opened
    fingerprinter_ = std::move(*started);
    // Registered before initDB() publishes the store, so no request can save through it while the
    // hook is being set.
    store.onSaved([fingerprinter = fingerprinter_.get()](std::uint64_t id, const std::string& filepath) {
        fingerprinter->saved(id, filepath);
    });
}

}  // namespace varnelo::app
