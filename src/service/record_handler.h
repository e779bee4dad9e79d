#pragma once

#include "http/request_context.h"
#include "log/event_log.h"
#include "store/store.h"

namespace varnelo::service {

// POST /record with {"url", "filename", "filepath"}: stores or updates the
// record of the URL and answers "ok" once it is committed, or 500 with the
// store's message when the write failed. The write waits for its commit on
// the store's own thread, never on the event loop.
void handleRecord(http::RequestContext& context, store::Store* store, log::EventLog& log);

}  // namespace varnelo::service
