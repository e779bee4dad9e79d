#include "service/file_handlers.h"

#include <optional>
#include <string>

#include "platform/filesystem.h"
#include "platform/path_cleaning.h"

namespace varnelo::service {

namespace {

// The cleaned "path" of the request when it names something that exists.
// Answers the not-found case itself; returns nothing then, and when the
// request names no path at all.
std::optional<std::string> existingPath(http::RequestContext& ctx, log::EventLog& log) {
    const std::string requested = ctx.query("path");
    if (requested.empty()) return std::nullopt;
    std::string path = platform::cleanPath(requested);
    if (!platform::exists(path)) {
        log::logError(log, "File not found: {}", path);
        ctx.json(404, {{"error", std::string("file_not_found")}, {"exists", false}});
        return std::nullopt;
    }
    return path;
}

}  // namespace

void openFile(http::RequestContext& ctx, platform::Launcher& launcher, log::EventLog& log) {
    const auto path = existingPath(ctx, log);
    if (!path) return;
    log::logInfo(log, "Opening file: {}", *path);
    launcher.runCmd("open", *path);
    ctx.json(200, {{"status", std::string("opened")}});
}

void showFolder(http::RequestContext& ctx, platform::Launcher& launcher, log::EventLog& log) {
    const auto path = existingPath(ctx, log);
    if (!path) return;
    log::logInfo(log, "Showing folder for: {}", *path);
    launcher.runCmd("show", *path);
    ctx.json(200, {{"status", std::string("shown")}});
}

}  // namespace varnelo::service
