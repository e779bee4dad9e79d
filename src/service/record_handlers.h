#pragma once

#include <stdexcept>

#include "http/request_context.h"
#include "log/event_log.h"
#include "records/store.h"

namespace varnelo::service {

// Thrown by a handler that needs the store while there is none (it could not
// be opened, or is not opened yet). The HTTP recovery layer answers it with
// 500 and an empty body, and the service keeps running.
class StoreUnavailable : public std::runtime_error {
public:
    StoreUnavailable() : std::runtime_error("record store unavailable") {}
};

// The handlers run on an event loop and never wait there: what has to wait
// (a write for its commit, a lookup for another program's lock) defers the
// reply, which then comes from the store's own thread.

// GET /check?url=...: whether the URL was saved and its file is still there.
// Answers "new", "present" (with path and id) or "missing" (with the old path;
// the stale record is deleted and the fact logged).
void handleCheck(http::RequestContext& context, records::Store* store, log::EventLog& log);

// POST /record with {"url", "filename", "filepath"}: stores or updates the
// record of the URL and answers "ok" once it is committed, or 500 with the
// store's message when the write failed.
void handleRecord(http::RequestContext& context, records::Store* store, log::EventLog& log);

}  // namespace varnelo::service
