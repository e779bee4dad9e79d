#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"

namespace varnelo::http {

class RequestContext;
// A request layer or a route handler. Layers call `next()` to run the rest of
// the chain; a handler that writes nothing leaves the empty 200 reply.
using Handler = std::function<void(RequestContext&)>;

// A request whose reply comes later, from work done off the connection's
// thread (a write waiting for its commit, a lookup waiting for a lock).
// The handle is small and may be copied into callbacks; it must be resumed
// exactly once. Until then the request belongs to the work that holds it.
class Deferred {
public:
    // Continues the request with `step` on its connection's thread; the reply
    // goes out when the step returns, unless the step defers it again. A fault
    // escaping the step is answered like one in a handler.
    void resume(Handler step) const;

private:
    friend class RequestContext;
    explicit Deferred(RequestContext& ctx) : ctx_(&ctx) {}
    RequestContext* ctx_;
};

// One request on its way through the layers to a handler: what was asked, and
// the one reply being built for it.
class RequestContext {
public:
    RequestContext(const Request& request, std::string path, std::string rawQuery, std::string clientAddress,
                   Connection& connection);

    // The request.
    std::string_view method() const { return method_; }
    const std::string& path() const { return path_; }          // percent-decoded
    const std::string& rawQuery() const { return rawQuery_; }  // as received
    const std::string& clientAddress() const { return clientAddress_; }
    const std::string& body() const { return request_.body(); }
    std::optional<std::string_view> header(std::string_view name) const;  // the first of that name
    std::vector<std::string_view> headerValues(std::string_view name) const;
    // First value of a query parameter, decoded; empty when absent.
    std::string query(std::string_view key) const;

    // The reply. A JSON reply is one compact object, its keys in ascending
    // byte order.
    void json(unsigned status, const boost::json::object& object);
    void text(unsigned status, std::string_view contentType, std::string body);
    void setHeader(std::string_view name, std::string_view value);
    void setStatus(unsigned status);
    // Ends the chain with `status` and an empty body.
    void abortWithStatus(unsigned status);
    // Drops the body and content type written so far; headers stay.
    void discardReply();
    unsigned status() const;
    bool replied() const { return replied_; }

    // The chain.
    void next();
    void abort();
    void run(std::span<const Handler> chain);

    // Runs `step`; a fault escaping it ends the request with status 500 and an
    // empty body, and is reported with the stack on standard error only.
    void runRecovering(const std::function<void()>& step);

    // Holds the reply back when the chain returns: see Deferred.
    Deferred defer();

    // Runs `work` on the connection's thread once the requests that are ready
    // there now have been handled, and not before `delay`: for work that
    // several requests can share.
    void post(std::function<void()> work, std::chrono::microseconds delay = {}) {
        connection_.post(std::move(work), delay);
    }

    // What handlers keep from one request to the next on the event loop that
    // serves this one: see LoopLocals.
    template <class T>
    T& loopLocal() {
        return connection_.locals().get<T>();
    }

    // Ends the chain with a reply that goes on for as long as the client
    // stays: the status and headers set so far go out now, with no length,
    // and the stream sends the rest. The `whenSent` callbacks run as it
    // opens.
    std::shared_ptr<ReplyStream> openStream();

    // Sends the reply now (the empty reply if nothing was written), unless it
    // is deferred. Only the first call sends; a failure is kept for the access
    // log, and the `whenSent` callbacks run once the reply is out.
    void finish();
    void whenSent(std::function<void(RequestContext&)> callback);
    const std::vector<std::string>& errors() const { return errors_; }

private:
    friend class Deferred;
    void continueWith(const Handler& step);
    void afterSending(const Result<void>& sent);

    const Request& request_;
    std::string method_;
    std::string path_;
    std::string rawQuery_;
    std::string clientAddress_;
    Connection& connection_;

    Response response_;
    bool replied_ = false;
    bool deferred_ = false;
    bool finished_ = false;
    std::vector<std::string> errors_;
    std::vector<std::function<void(RequestContext&)>> whenSent_;

    std::span<const Handler> chain_;
    std::size_t index_ = 0;
};

}  // namespace varnelo::http
