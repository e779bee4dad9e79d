#include "panel/panel_server.h"

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <deque>
#include <mutex>
#include <thread>

#include "concurrency/task_group.h"
#include "http/request_target.h"
#include "panel/panel_door.h"
#include "platform/secret_token.h"

namespace varnelo::panel {

namespace asio = boost::asio;
namespace beasthttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Request = beasthttp::request<beasthttp::string_body>;
using Response = beasthttp::response<beasthttp::string_body>;

namespace {

// The page's calls and settings are small; anything bigger is no page's.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

std::optional<std::string_view> field(const Request& request, std::string_view name) {
    const auto found = request.find(name);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

}  // namespace

class Session;

struct PanelServer::State {
    State(page::PageApi a, page::PageFiles f, page::PanelModel& m) : api(a), files(std::move(f)), model(m) {}

    page::PageApi api;
    page::PageFiles files;
    page::PanelModel& model;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    tcp::acceptor acceptor{io};
    std::optional<PanelDoor> door;
    std::thread thread;

    // Last: the calls still running are waited for before the rest goes.
    concurrency::TaskGroup calls;

    void accept();
};

// One connection: requests one after another, or, once it asked for
// /events, the event stream until the page goes.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(PanelServer::State& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}
    // Also when the server goes with the stream still open: the model outlives it.
    ~Session() { leaveStreams(); }

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        beasthttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->onRequest(self->parser_->release());
        });
    }

    // On the loop's thread.
    void sendEvent(std::string text) {
        pending_.push_back(std::move(text));
        if (pending_.size() == 1) writeEvents();
    }

    void close() {
        error_code ignored;
        socket_.close(ignored);
    }

private:
    void onRequest(Request request) {
        request_ = std::move(request);
        const std::string_view target(request_.target().data(), request_.target().size());
        const auto parsed = http::parseRequestTarget(target);
        if (!parsed) return reply(plain(beasthttp::status::bad_request));
        const std::string_view method(request_.method_string().data(), request_.method_string().size());
        const DoorDecision decision = server_.door->decide(DoorRequest{
            .method = method,
            .path = parsed->path,
            .rawQuery = parsed->rawQuery,
            .host = field(request_, "Host"),
            .origin = field(request_, "Origin"),
            .fetchSite = field(request_, "Sec-Fetch-Site"),
            .cookie = field(request_, "Cookie"),
        });
        switch (decision.kind) {
        case DoorDecision::Kind::Refuse: return reply(plain(beasthttp::status::forbidden), false);
        case DoorDecision::Kind::Exchange: {
            // The ticket leaves the address bar and the history at once.
            Response response = plain(beasthttp::status::see_other);
            response.set(beasthttp::field::location, "/");
            response.set(beasthttp::field::set_cookie, server_.door->cookieHeader());
            return reply(std::move(response));
        }
        case DoorDecision::Kind::Admit: break;
        }

        const auto verb = request_.method();
        if (verb == beasthttp::verb::post && parsed->path == "/call") return runCall();
        if (verb == beasthttp::verb::get && parsed->path == "/events") return openEventStream();
        if (verb != beasthttp::verb::get && verb != beasthttp::verb::head) {
            return reply(plain(beasthttp::status::method_not_allowed));
        }
        const auto file = server_.files.open(parsed->path);
        if (!file) return reply(plain(beasthttp::status::not_found));
        Response response = withPanelFields(beasthttp::status::ok);
        response.set(beasthttp::field::content_type, file->mimeType);
        response.body() = std::string(file->content);
        reply(std::move(response));
    }

    // A call may wait (a stop of the service takes up to two seconds), and
    // several may run at once: each runs on a task of its own.
    void runCall() {
        server_.calls.spawn([self = shared_from_this(), body = request_.body()] {
            std::string answer = self->server_.api.answer(body);
            asio::post(self->socket_.get_executor(), [self, answer = std::move(answer)]() mutable {
                Response response = withPanelFields(beasthttp::status::ok);
                response.set(beasthttp::field::content_type, "application/json; charset=utf-8");
                response.body() = std::move(answer);
                self->reply(std::move(response));
            });
        });
    }

    void openEventStream() {
        // Ends with the connection: no length, no chunks.
        std::string head =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream; charset=utf-8\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n";
        sendEvent(std::move(head));
        // The state comes first, then each change; JSON keeps line ends
        // escaped, so each is one "data:" line.
        subscription_ = server_.model.subscribe(
            [self = weak_from_this(), executor = socket_.get_executor()](const std::string& message) {
                asio::post(executor, [self, event = "data: " + message + "\n\n"]() mutable {
                    if (auto session = self.lock()) session->sendEvent(std::move(event));
                });
            });
        // The page sends nothing more; a read ends when it goes.
        socket_.async_read_some(asio::buffer(ignored_), [self = shared_from_this()](error_code, std::size_t) {
            self->leaveStreams();
            self->close();
        });
    }

    void writeEvents() {
        asio::async_write(socket_, asio::buffer(pending_.front()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              self->pending_.pop_front();
                              if (ec) {
                                  self->pending_.clear();
                                  self->leaveStreams();
                                  return self->close();
                              }
                              if (!self->pending_.empty()) self->writeEvents();
                          });
    }

    void leaveStreams() {
        if (subscription_) server_.model.unsubscribe(*std::exchange(subscription_, std::nullopt));
    }

    static Response withPanelFields(beasthttp::status status) {
        Response response(status, 11);
        // Nothing of the panel is kept by the browser, guessed at, or shown
        // inside another page.
        response.set(beasthttp::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Content-Security-Policy",
                     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        return response;
    }

    static Response plain(beasthttp::status status) {
        Response response = withPanelFields(status);
        response.set(beasthttp::field::content_type, "text/plain; charset=utf-8");
        response.body() =
            fmt::format("{} {}", static_cast<unsigned>(status), std::string_view(beasthttp::obsolete_reason(status)));
        return response;
    }

    void reply(Response response, bool keepAlive = true) {
        response.keep_alive(keepAlive && request_.keep_alive());
        if (request_.method() == beasthttp::verb::head) {
            response.prepare_payload();
            response.body().clear();
        } else {
            response.prepare_payload();
        }
        response_ = std::move(response);
        beasthttp::async_write(socket_, *response_, [self = shared_from_this()](error_code ec, std::size_t) {
            const bool again = !ec && self->response_->keep_alive();
            self->response_.reset();
            if (again) return self->readRequest();
            self->close();
        });
    }

    PanelServer::State& server_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::optional<beasthttp::request_parser<beasthttp::string_body>> parser_;
    Request request_;
    std::optional<Response> response_;
    std::deque<std::string> pending_;
    std::optional<std::uint64_t> subscription_;
    std::array<char, 256> ignored_{};
};

void PanelServer::State::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) std::make_shared<Session>(*this, std::move(socket))->readRequest();
        accept();
    });
}

Result<std::unique_ptr<PanelServer>> PanelServer::start(page::PageApi api, page::PageFiles files,
                                                        page::PanelModel& model) {
    auto state = std::make_shared<State>(api, std::move(files), model);
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(endpoint.protocol(), ec);
    if (!ec) state->acceptor.bind(endpoint, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Failure{fmt::format("listen tcp 127.0.0.1:0: {}", ec.message())};
    state->door.emplace(state->acceptor.local_endpoint().port(), platform::secretToken());
    state->accept();
    state->thread = std::thread([raw = state.get()] { raw->io.run(); });
    return std::unique_ptr<PanelServer>(new PanelServer(std::move(state)));
}

PanelServer::~PanelServer() {
    state_->io.stop();
    state_->thread.join();
    state_->calls.joinAll();
}

std::uint16_t PanelServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string PanelServer::newPanelUrl() {
    return state_->door->origin() + PanelDoor::ticketTarget(state_->door->newTicket());
}

}  // namespace varnelo::panel
