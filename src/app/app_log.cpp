#include "app/app_log.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/data_folders.h"
#include "platform/filesystem.h"
#include "text/escape.h"

namespace varnelo::app {

void AppLog::setupLogger() {
    const std::string path = platform::joinPath(getAppLogDir(), "app.log");
    if (const auto opened = output_.openFile(path); !opened) {
        // Flushed at once: the log's own lines go to standard output unbuffered.
        fmt::print("Failed to create log file: {}\n", opened.error().message);
        std::fflush(stdout);
    }
}

void AppLog::emit(std::string_view name, const EventPayload& payload) {
    if (ShellContext* ctx = shell()) ctx->emitEvent(name, payload);
}

void AppLog::write(log::Severity severity, std::string_view message, const std::source_location& where) {
    const bool error = severity == log::Severity::Error;
    // Messages carry text from requests and from the page: one event, one line.
    const std::string line = text::escapeControls(message);
    output_.writeProgramLine(fmt::format("{} {}", error ? "[ERROR]" : "[INFO]", line), where);
    emit("log", error ? fmt::format("ERROR: {}", line) : line);
}

}  // namespace varnelo::app
