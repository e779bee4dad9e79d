#include "http/layers.h"

#include <algorithm>
#include <chrono>

#include "http/access_log_line.h"
#include "text/ascii_case.h"

namespace varnelo::http {
namespace {

bool isPort(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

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

// The access lines an event loop has made since it last wrote them out: the
// lines of requests served together go to the sink (the log file) in one
// write.
struct PendingLines {
    const LineSink* sink = nullptr;
    std::string text;

    void append(const LineSink* to, std::string_view line) {
        if (sink != to) flush();
        sink = to;
        text.append(line);
    }

    void flush() {
        if (!text.empty()) (*sink)(text);
        text.clear();
        sink = nullptr;
    }
};

}  // namespace

Handler accessLog(LineSink sink) {
    return [sink = std::move(sink)](RequestContext& ctx) {
        // The router outlives its requests, and with it this layer's sink.
        ctx.whenSent([sink = &sink, start = std::chrono::steady_clock::now()](RequestContext& ctx) {
            auto latency = std::chrono::steady_clock::now() - start;
            if (latency > std::chrono::minutes(1)) {
                latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
            }
            const std::string line = formatAccessLine(AccessRecord{
                .end = std::chrono::system_clock::now(),
                .status = ctx.status(),
                .latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
                .clientAddress = ctx.clientAddress(),
                .method = ctx.method(),
                .path = ctx.path(),
                .rawQuery = ctx.rawQuery(),
                .errors = &ctx.errors(),
            });
            auto& pending = ctx.loopLocal<PendingLines>();
            if (pending.text.empty() || pending.sink != sink) ctx.post([&pending] { pending.flush(); });
            pending.append(sink, line);
        });
        ctx.next();
    };
}

Handler recovery() {
    return [](RequestContext& ctx) { ctx.runRecovering([&ctx] { ctx.next(); }); };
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
            if (text::equalsIgnoringAsciiCase(name, allowed)) return;
        }
        onRefused(*host);
        ctx.json(403, {{"error", std::string("host_not_allowed")}});
        ctx.abort();
    };
}

Handler offloaded(std::function<void(std::function<void()>)> post, Handler handler) {
    return [post = std::move(post), handler = std::move(handler)](RequestContext& ctx) {
        // Handed over from the connection's thread once the chain has
        // returned, so that only one thread at a time works on the request.
        ctx.defer().resume([&post, &handler](RequestContext& ctx) {
            post([later = ctx.defer(), &handler, request = &ctx] {
                request->runRecovering([&] { handler(*request); });
                later.resume([](RequestContext&) {});
            });
        });
    };
}

}  // namespace varnelo::http
