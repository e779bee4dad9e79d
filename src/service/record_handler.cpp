/*
 * Takes a download reported as JSON and has the store save it under a key made from its URL. The
 * handler itself replies only when the body cannot be decoded; otherwise it defers the reply and
 * returns. The store's callback later resumes the request with the outcome, which decides both the
 * log line and the status.
 */
#include <chrono>

#include "json/object_decoder.h"
#include "service/record_handler.h"
#include "service/store_unavailable.h"
#include "store/created_at.h"
#include "store/url_key.h"

namespace varnelo::service {

using store::DownloadRecord;
using store::Saved;
using store::Store;
using store::StoreError;

void handleRecord(http::RequestContext& context, Store* store, log::EventLog& log) {
    std::string url;
    std::string filename;
    std::string filepath;
    const json::Field fields[] = {{"url", &url}, {"filename", &filename}, {"filepath", &filepath}};
    if (const auto decoded = json::decodeObject(context.body(), fields, json::Trailing::Ignore); !decoded) {
        context.json(400, {{"error", decoded.error().message}});
        return;
    }
    // Checked after decoding, so a malformed body gets its 400 even while there is no store.
    if (store == nullptr) throw StoreUnavailable();

    // The time is taken here, before the save is queued, so waiting for the commit does not shift
    // it.
    DownloadRecord record{0,        url,      store::getMD5(url),
                          filename, filepath, store::formatCreatedAt(std::chrono::system_clock::now())};
    // Answered once the write is committed, together with the writes that
    // queued up alongside it.
    store->save(std::move(record),
                [later = context.defer(), url, filepath, &log](const Result<Saved, StoreError>& saved) {
                    // The handler may have returned by now, so the strings and the outcome travel
                    // as copies; `log` is only referenced and has to outlive the pending save.
                    later.resume([saved, url, filepath, &log](http::RequestContext& context) {
                        if (!saved) {
                            const std::string message = saved.error().message;
                            log::logError(log, "DB Error saving record: {}", message);
                            context.json(500, {{"error", message}});
                            return;
                        }
                        if (saved->updated) {
                            log::logInfo(log, "Updated record: {} -> {}", url, filepath);
                        } else {
                            log::logInfo(log, "New record: {} -> {}", url, filepath);
                        }
                        context.json(200, {{"status", std::string("ok")}});
                    });
                });
}

}  // namespace varnelo::service
