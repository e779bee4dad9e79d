#pragma once

#include <functional>
#include <memory>

#include "http/layers.h"
#include "http/router.h"
#include "log/event_log.h"
#include "platform/launcher.h"
#include "service/caller_rule.h"
#include "store/store.h"

namespace varnelo::service {

// What the service's routes work with; everything outlives the router.
struct ServiceParts {
    http::LineSink accessLog;              // one line per request
    log::EventLog& log;                    // the program's own messages
    std::function<store::Store*()> store;  // the record store; null until it is open
    platform::Launcher& launcher;          // opens and reveals files
    // Runs work that may block on the desktop (starting a program, asking the
    // file manager) off the connections' threads.
    std::function<void(std::function<void()>)> launchThread;
    AllowedOrigins allowedOrigins;
};

// The whole service as it is served: the access-log, recovery and
// cross-origin layers in front of everything; on each of the four routes the
// caller rule and the Host check, then the handler; on unregistered paths the
// Host check.
std::shared_ptr<const http::Router> buildServiceRouter(ServiceParts parts);

}  // namespace varnelo::service
