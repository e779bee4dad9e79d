#include "http/layers.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "http/access_log_line.h"

namespace varnelo::http {
namespace {

void reportFault(std::string_view what) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    const std::string head = fmt::format(
        "{:04}/{:02}/{:02} {:02}:{:02}:{:02} [Recovery] fault recovered:\n{}\n", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, what);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, head.data(), head.size());
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

bool isPort(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The name part of a Host header: "localhost:8899" -> "localhost",
// "[::1]:8899" -> "[::1]". Anything after the name but a port keeps the
// header whole, so it matches no allowed name.
std::string_view hostName(std::string_view host) {
    const std::size_t nameEnd = !host.empty() && host.front() == '['
                                    ? (host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1)
                                    : std::min(host.rfind(':'), host.size());
    const std::string_view rest = host.substr(nameEnd);
    if (rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)))) return host.substr(0, nameEnd);
    return host;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

Handler accessLog(LineSink sink) {
    return [sink = std::move(sink)](RequestContext& ctx) {
        const auto start = std::chrono::steady_clock::now();
        ctx.next();
        ctx.finish();
        auto latency = std::chrono::steady_clock::now() - start;
        if (latency > std::chrono::minutes(1)) {
            latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
        }
        sink(formatAccessLine(AccessRecord{
            .end = std::chrono::system_clock::now(),
            .status = ctx.status(),
            .latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
            .clientAddress = ctx.clientAddress(),
            .method = ctx.method(),
            .path = ctx.path(),
            .rawQuery = ctx.rawQuery(),
            .errors = &ctx.errors(),
        }));
    };
}

Handler recovery() {
    return [](RequestContext& ctx) {
        try {
            ctx.next();
        } catch (const std::exception& fault) {
            reportFault(fault.what());
            ctx.discardReply();
            ctx.abortWithStatus(500);
        } catch (...) {
            reportFault("unknown fault");
            ctx.discardReply();
            ctx.abortWithStatus(500);
        }
    };
}

Handler corsMiddleware() {
    return [](RequestContext& ctx) {
        ctx.setHeader("Access-Control-Allow-Origin", "*");
        ctx.setHeader("Access-Control-Allow-Methods", "*");
        ctx.setHeader("Access-Control-Allow-Headers", "*");
        if (ctx.method() == "OPTIONS") ctx.abortWithStatus(204);
    };
}

Handler allowHosts(std::vector<std::string> hosts, std::function<void(std::string_view host)> onRefused) {
    return [hosts = std::move(hosts), onRefused = std::move(onRefused)](RequestContext& ctx) {
        const auto host = ctx.header("Host");
        if (!host || host->empty()) return;
        const std::string_view name = hostName(*host);
        for (const std::string& allowed : hosts) {
            if (equalsIgnoringCase(name, allowed)) return;
        }
        onRefused(*host);
        ctx.json(403, {{"error", std::string("host_not_allowed")}});
        ctx.abort();
    };
}

}  // namespace varnelo::http
