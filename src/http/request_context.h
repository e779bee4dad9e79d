#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"

namespace varnelo::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class RequestContext;
// A request layer or a route handler. Layers call `next()` to run the rest of
// the chain; a handler that writes nothing leaves the empty 200 reply.
using Handler = std::function<void(RequestContext&)>;

// Sends a finished reply to the client; returns the failure's text, if any.
using ReplySender = std::function<std::optional<std::string>(Response&)>;

// One request on its way through the layers to a handler: what was asked, and
// the one reply being built for it.
class RequestContext {
public:
    RequestContext(const Request& request, std::string path, std::string rawQuery,
                   std::string clientAddress, ReplySender sender);

    // The request.
    std::string_view method() const { return method_; }
    const std::string& path() const { return path_; }           // percent-decoded
    const std::string& rawQuery() const { return rawQuery_; }   // as received
    const std::string& clientAddress() const { return clientAddress_; }
    const std::string& body() const { return request_.body(); }
    std::optional<std::string_view> header(std::string_view name) const;
    // First value of a query parameter, decoded; empty when absent.
    std::string query(std::string_view key) const;

    // The reply.
    void json(unsigned status, json::Object object);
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

    // Sends the reply now (the empty reply if nothing was written). Only the
    // first call sends; a failure is kept for the access log.
    void finish();
    const std::vector<std::string>& errors() const { return errors_; }

private:
    const Request& request_;
    std::string method_;
    std::string path_;
    std::string rawQuery_;
    std::string clientAddress_;
    ReplySender sender_;

    Response response_;
    bool replied_ = false;
    bool finished_ = false;
    std::vector<std::string> errors_;

    std::span<const Handler> chain_;
    std::size_t index_ = 0;
};

}  // namespace varnelo::http
