/*
 * Answers whether a URL is already recorded and whether its file is still on disk. The URL's key
 * finds the record: if its file exists the reply is "present", if not the record is deleted and
 * the reply is "missing", and without a record it is "new". Apart from a missing URL, each reply
 * has status 200.
 */
#include "platform/filesystem.h"
#include "records/handlers.h"
#include "records/url_key.h"

namespace varnelo::records {

namespace {

void replyNew(http::RequestContext& context) {
    context.json(200, {{"exists", false}, {"status", std::string("new")}});
}

}  // namespace

void handleCheck(http::RequestContext& context, Store* store, log::EventLog& log) {
    const std::string url = context.query("url");
    if (url.empty()) {
        context.json(400, {{"error", std::string("url required")}});
        return;
    }
    // Tested after the URL, so a request without one gets its 400 even when there is no store.
    if (store == nullptr) throw StoreUnavailable();

    const FindResult found = store->find(getMD5(url));
    if (std::holds_alternative<NotFound>(found)) {
        replyNew(context);
        return;
    }
    // A failed lookup is logged but answered like an unknown URL, so the client cannot tell the
    // two apart.
    if (const auto* error = std::get_if<StoreError>(&found)) {
        log::logError(log, "DB Error checking URL: {}", error->message);
        replyNew(context);
        return;
    }
    // Refers into found, so the old path can still be logged and sent after the row is deleted.
    const auto& record = std::get<DownloadRecord>(found);
    if (platform::exists(record.Filepath)) {
        context.json(200, {{"exists", true},
                           {"id", record.ID},
                           {"path", record.Filepath},
                           {"status", std::string("present")}});
        return;
    }
    // A failed delete changes nothing here: the row is found again next time
    // and the delete retried.
    (void)store->remove(record.ID);
    log::logInfo(log, "File missing for URL {}, record deleted. Old path: {}", url,
                 record.Filepath);
    context.json(
        200,
        {{"exists", false}, {"old_path", record.Filepath}, {"status", std::string("missing")}});
}

}  // namespace varnelo::records
