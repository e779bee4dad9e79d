#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_context.h"

namespace varnelo::http {

using LineSink = std::function<void(std::string_view line)>;

// Makes one access-log line per request once its reply is sent. The lines of
// the requests that a connection's thread serves together go to `sink` in
// one piece, once it has served them.
Handler accessLog(LineSink sink);

// Turns an exception escaping the rest of the chain into a 500 reply with an
// empty body, and reports it with the stack on standard error only.
Handler recovery();

// Allows every origin, method and header, and answers preflights with 204.
Handler corsMiddleware();

// Answers 403 {"error":"host_not_allowed"} when the Host header names anything
// but one of `hosts` (any port, any letter case). Requests without Host pass.
// Keeps pages on other sites from reaching the service through a name that
// resolves to this machine.
Handler allowHosts(std::vector<std::string> hosts, std::function<void(std::string_view host)> onRefused);

// Runs `handler` through `post`, on a thread where it may block (starting a
// program, asking the file manager), while the connection's thread goes on
// serving others. The handler must answer without deferring.
Handler offloaded(std::function<void(std::function<void()>)> post, Handler handler);

}  // namespace varnelo::http
