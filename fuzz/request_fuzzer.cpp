// Whole requests, as bytes a client sends, through the service's layers and
// handlers (no socket): every reply must be one of the forms the service
// gives, and every request that passes the layers leaves one access-log line.
//
// A request with the header "X-Store: none" is served as by a service whose
// database could not be opened.

#include <sqlite3.h>
#include <stdlib.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "http/request_target.h"
#include "http/router.h"
#include "http/server.h"
#include "json_reference.h"
#include "platform/launcher.h"
#include "require.h"
#include "service/service_router.h"
#include "store/store.h"
#include "support/local_loop.h"
#include "text/ascii_case.h"

namespace varnelo::fuzz {
namespace {

namespace beasthttp = boost::beast::http;

class SilentLog : public log::EventLog {
public:
    void write(log::Severity, std::string_view, const std::source_location&) override {}
};

// Stands in for the desktop: remembers what would have been started.
class RecordingLauncher : public platform::Launcher {
public:
    void runCmd(std::string_view action, const std::string& path) override {
        calls.push_back(std::string(action) + " " + path);
    }
    std::vector<std::string> calls;
};

// A folder of its own in $TMPDIR, removed with what it holds (fuzz/run.sh
// points $TMPDIR at memory, where every commit of POST /record is cheap, and
// removes it also after a crash).
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnelo-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "the fuzzer's folder is made");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

store::Store openStore(const std::string& file) {
    auto opened = store::Store::open(file);
    require(opened && opened->migrate(), "the fuzzer's database opens");
    return std::move(*opened);
}

// The records of one run, emptied before each input so that an input replays
// alone as it ran.
class FuzzStore {
public:
    FuzzStore() : store_(openStore(folder_.file("records.db"))) {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open(folder_.file("records.db").c_str(), &raw);
        cleaner_.reset(raw);
        require(opened == SQLITE_OK, "the fuzzer's own connection opens");
    }

    store::Store* empty() {
        // Looking costs a read; a write costs a journal, so only when needed.
        bool written = false;
        require(sqlite3_exec(
                    cleaner_.get(),
                    "SELECT 1 WHERE EXISTS (SELECT 1 FROM download_records) OR EXISTS (SELECT 1 FROM sqlite_sequence)",
                    [](void* flag, int, char**, char**) {
                        *static_cast<bool*>(flag) = true;
                        return 0;
                    },
                    &written, nullptr) == SQLITE_OK,
                "the fuzzer's database can be read");
        if (written) {
            require(sqlite3_exec(cleaner_.get(), "DELETE FROM download_records; DELETE FROM sqlite_sequence;", nullptr,
                                 nullptr, nullptr) == SQLITE_OK,
                    "the fuzzer's database empties");
        }
        return &store_;
    }

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
    };

    TempFolder folder_;
    store::Store store_;
    std::unique_ptr<sqlite3, Closer> cleaner_;
};

// The service exactly as it ships, with its access lines, log and launches
// kept here. Opening and revealing run at once instead of on a thread of
// their own.
struct Service {
    explicit Service(store::Store* store)
        : router(service::buildServiceRouter(service::ServiceParts{
              .accessLog = [this](std::string_view line) { accessLines.emplace_back(line); },
              .log = log,
              .store = [store] { return store; },
              .launcher = launcher,
              .launchThread = [](std::function<void()> launch) { launch(); },
              .allowedOrigins = service::AllowedOrigins(),
          })) {}

    SilentLog log;
    RecordingLauncher launcher;
    std::vector<std::string> accessLines;
    std::shared_ptr<const http::Router> router;
};

struct Reply {
    int sends = 0;
    http::Response response;
};

std::string header(const http::Response& response, std::string_view name) {
    const auto it = response.find(name);
    return it == response.end() ? std::string() : std::string(it->value());
}

std::string describe(const http::Request& request, const http::Response& response) {
    std::ostringstream head;
    head << request.base();
    return fmt::format("request: {}\nreply: {} {}", shown(head.str()), response.result_int(), shown(response.body()));
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// What only a web page's request looks like: addressed to a name other than
// this machine's own (DNS rebinding), from an origin that is not an extension
// (or from two origins), or marked by the browser as cross-site without being
// a cors request.
bool comesFromWebPage(const http::Request& request) {
    const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto it = request.find(name);
        if (it == request.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    };
    if (const auto host = field("Host"); host && !host->empty()) {
        const bool local =
            std::ranges::any_of(std::array{"localhost", "127.0.0.1", "[::1]"}, [&](std::string_view own) {
                return startsWithIgnoringCase(*host, own) && (host->size() == own.size() || (*host)[own.size()] == ':');
            });
        if (!local) return true;
    }
    if (request.count("Origin") > 1) return true;
    if (const auto origin = field("Origin")) {
        return !std::ranges::any_of(std::array{"chrome-extension://", "moz-extension://", "safari-web-extension://"},
                                    [&](std::string_view scheme) {
                                        return startsWithIgnoringCase(*origin, scheme) &&
                                               origin->size() > scheme.size();
                                    });
    }
    const auto site = field("Sec-Fetch-Site");
    const auto mode = field("Sec-Fetch-Mode");
    const bool crossSite =
        site && std::ranges::any_of(std::array{"cross-site", "same-site"},
                                    [&](std::string_view page) { return text::equalsIgnoringAsciiCase(*site, page); });
    return crossSite && !(mode && text::equalsIgnoringAsciiCase(*mode, "cors"));
}

void checkReply(const http::Request& request, const http::RequestTarget& target, const Reply& reply,
                const Service& service) {
    const http::Response& response = reply.response;
    const unsigned status = response.result_int();
    const std::string& body = response.body();
    const std::string contentType = header(response, "Content-Type");
    const auto detail = [&] { return describe(request, response); };

    require(reply.sends == 1, "exactly one reply is sent", detail);
    static const std::set<unsigned> kStatuses = {200, 204, 301, 307, 400, 403, 404, 500};
    require(kStatuses.contains(status), "the status is one the service gives", detail);

    if (status == 301 || status == 307) {
        const std::string location = header(response, "Location");
        // An X-Forwarded-Prefix may make the location relative, but never
        // one that names another host or scheme.
        const std::string_view head = std::string_view(location).substr(0, location.find_first_of("/?"));
        require(!location.empty() && !location.starts_with("//") && !location.starts_with("/\\") &&
                    head.find(':') == std::string_view::npos,
                "a redirect stays on this host", detail);
        require(location.ends_with(target.rawQuery.empty() ? "" : "?" + target.rawQuery), "a redirect keeps the query",
                detail);
        require((status == 301) == (request.method() == beasthttp::verb::get), "301 for GET, 307 otherwise", detail);
        require(status == 307 ? body.empty() : contentType == "text/html; charset=utf-8",
                "a redirect has its standard body", detail);
        require(header(response, "Access-Control-Allow-Origin").empty(), "a redirect passes no layer", detail);
        require(service.accessLines.empty(), "a redirect leaves no access-log line", detail);
        return;
    }

    for (const char* name :
         {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Headers"}) {
        require(header(response, name) == "*", "every reply past the layers carries the cross-origin headers", detail);
    }
    require(service.accessLines.size() == 1, "one access-log line per request", detail);
    const std::string& line = service.accessLines.front();
    require(line.find(fmt::format(" | {:>3} | ", status)) != std::string::npos && line.ends_with('\n'),
            "the access-log line shows the status", [&] { return detail() + "\nline: " + shown(line); });

    if (contentType == "application/json; charset=utf-8") {
        require(status != 204, "a preflight has no body", detail);
        require(isCompactSortedObject(body), "a JSON reply is one compact object with sorted keys", detail);
        if (status == 404) {
            require(body == R"({"error":"file_not_found","exists":false})", "a JSON 404 is the missing file", detail);
        }
    } else if (status == 404) {
        require(contentType == "text/plain" && body == "404 page not found", "the not-found reply is exact", detail);
    } else {
        require(contentType.empty() && body.empty(), "other replies are empty", detail);
        require(status != 400 && status != 403, "refusals explain themselves in JSON", detail);
    }
    if (status == 204) require(request.method() == beasthttp::verb::options, "204 answers preflights only", detail);

    const bool launched = body == R"({"status":"opened"})" || body == R"({"status":"shown"})";
    require(service.launcher.calls.size() == (launched && status == 200 ? 1u : 0u),
            "a file is opened or shown exactly when the reply says so", detail);
    require(service.launcher.calls.empty() || !comesFromWebPage(request), "nothing is opened or shown for a web page",
            detail);
}

// Routes one parsed request the way the server hands it over.
void serve(const http::Request& request, Service& service) {
    const auto target = http::parseRequestTarget(std::string_view(request.target().data(), request.target().size()));
    if (!target) return;  // the server answers 400 itself
    service.accessLines.clear();
    service.launcher.calls.clear();
    const auto local = testing::serveLocally(request, target->path, target->rawQuery,
                                             [&service](http::RequestContext& ctx) { service.router->serve(ctx); });
    checkReply(request, *target, Reply{local.sends, local.response}, service);
}

constexpr int kMaxPipelined = 4;

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo;
    using namespace varnelo::fuzz;
    static FuzzStore store;
    static Service withStore(store.empty());
    static Service withoutStore(nullptr);
    store.empty();

    // Requests one after another on a connection, as the server reads them.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const http::ServerOptions limits;
    for (int i = 0; i < kMaxPipelined && !rest.empty(); ++i) {
        beasthttp::request_parser<beasthttp::string_body> parser;
        parser.eager(true);
        parser.header_limit(static_cast<std::uint32_t>(limits.headerLimit));
        parser.body_limit(limits.bodyLimit);
        boost::system::error_code ec;
        while (!ec && !parser.is_done() && !rest.empty()) {
            const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            if (used == 0) break;
            rest.remove_prefix(used);
        }
        if (!parser.is_done()) return 0;  // malformed or cut short: the server's own business
        const http::Request request = parser.release();
        serve(request,
              request.find("X-Store") != request.end() && request["X-Store"] == "none" ? withoutStore : withStore);
    }
    return 0;
}
