/*
 * Steps a request through its handler chain while handlers fill response_, then hands that reply
 * to the connection. run() drives the chain, and finish() sends unless a handler deferred; in that
 * case resume() posts a step back to the connection's thread, where continueWith() runs it and
 * calls finish() itself. The flags deferred_ and finished_ decide whether a call to finish()
 * sends. Once sending ends, afterSending() records a failure and runs the callbacks.
 */
#include "http/request_context.h"

#include <chrono>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "http/query.h"
#include "json/json_writer.h"
#include "log/log_output.h"
#include "platform/stack_trace.h"
#include "platform/standard_streams.h"

namespace varnelo::http {

namespace beasthttp = boost::beast::http;

namespace {

// Far beyond any chain length, yet not the maximum itself: the loops in next() still increment
// after an abort, and from the maximum that would wrap to 0 and run the chain again.
constexpr std::size_t kAborted = std::numeric_limits<std::size_t>::max() / 2;

void reportFault(std::string_view what) {
    const std::string head =
        fmt::format("{} [Recovery] fault recovered:\n{}\n", log::formatLogTime(std::chrono::system_clock::now()), what);
    platform::writeStandardError(head);
    platform::writeStackTrace();
}

}  // namespace

void Deferred::resume(Handler step) const {
    // The pointer is copied out so that the posted work does not depend on this handle, which may
    // be gone by then.
    RequestContext* ctx = ctx_;
    ctx->post([ctx, step = std::move(step)] { ctx->continueWith(step); });
}

RequestContext::RequestContext(const Request& request, std::string path, std::string rawQuery,
                               std::string clientAddress, Connection& connection)
    : request_(request),
      method_(request.method_string()),
      path_(std::move(path)),
      rawQuery_(std::move(rawQuery)),
      clientAddress_(std::move(clientAddress)),
      connection_(connection) {
    response_.result(beasthttp::status::ok);
}

std::optional<std::string_view> RequestContext::header(std::string_view name) const {
    const auto it = request_.find(name);
    if (it == request_.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::vector<std::string_view> RequestContext::headerValues(std::string_view name) const {
    std::vector<std::string_view> values;
    for (auto [it, end] = request_.equal_range(name); it != end; ++it) {
        values.emplace_back(it->value().data(), it->value().size());
    }
    return values;
}

std::string RequestContext::query(std::string_view key) const {
    return firstQueryValue(rawQuery_, key).value_or(std::string());
}

void RequestContext::json(unsigned status, const boost::json::object& object) {
    // A content type set earlier is kept here, whereas text() overwrites it.
    if (response_.find(beasthttp::field::content_type) == response_.end()) {
        response_.set(beasthttp::field::content_type, "application/json; charset=utf-8");
    }
    response_.result(status);
    response_.body() = json::encodeCompactSorted(object);
    replied_ = true;
}

void RequestContext::text(unsigned status, std::string_view contentType, std::string body) {
    response_.set(beasthttp::field::content_type, contentType);
    response_.result(status);
    response_.body() = std::move(body);
    replied_ = true;
}

void RequestContext::setHeader(std::string_view name, std::string_view value) { response_.set(name, value); }

void RequestContext::setStatus(unsigned status) { response_.result(status); }

void RequestContext::abortWithStatus(unsigned status) {
    response_.result(status);
    replied_ = true;
    abort();
}

void RequestContext::discardReply() {
    response_.erase(beasthttp::field::content_type);
    response_.body().clear();
}

unsigned RequestContext::status() const { return response_.result_int(); }

void RequestContext::next() {
    // A handler that returns without calling next() is followed by the next one from this loop.
    // One that calls it runs the rest nested, and index_ is then past the end, so the outer loop
    // stops too.
    for (++index_; index_ < chain_.size(); ++index_) chain_[index_](*this);
}

void RequestContext::abort() { index_ = kAborted; }

void RequestContext::run(std::span<const Handler> chain) {
    chain_ = chain;
    index_ = static_cast<std::size_t>(-1);  // next() steps onto the first handler
    next();
}

void RequestContext::runRecovering(const std::function<void()>& step) {
    const auto fail = [this](std::string_view what) {
        reportFault(what);
        discardReply();
        abortWithStatus(500);
    };
    try {
        step();
    } catch (const std::exception& fault) {
        fail(fault.what());
    } catch (...) {
        fail("unknown fault");
    }
}

Deferred RequestContext::defer() {
    deferred_ = true;
    return Deferred(*this);
}

void RequestContext::continueWith(const Handler& step) {
    // Cleared before the step runs, so that a defer() inside it holds the reply back again.
    deferred_ = false;
    runRecovering([&] { step(*this); });
    finish();
}

void RequestContext::finish() {
    if (deferred_ || finished_) return;
    finished_ = true;
    // The callback uses this object, so it must stay alive until sending ends.
    connection_.send(response_, [this](Result<void> sent) { afterSending(sent); });
}

std::shared_ptr<ReplyStream> RequestContext::openStream() {
    // Marks the reply as sent, so that a finish() after the chain returns does nothing.
    finished_ = true;
    replied_ = true;
    abort();
    auto stream = connection_.openStream(response_);
    afterSending({});
    return stream;
}

void RequestContext::afterSending(const Result<void>& sent) {
    // Recorded before the callbacks run, since they may read errors().
    if (!sent) errors_.push_back(sent.error().message);
    for (const auto& callback : whenSent_) callback(*this);
}

void RequestContext::whenSent(std::function<void(RequestContext&)> callback) {
    whenSent_.push_back(std::move(callback));
}

}  // namespace varnelo::http
