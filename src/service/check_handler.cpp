#include "service/check_handler.h"
#include "platform/filesystem.h"
#include "service/store_unavailable.h"
#include "store/shared_read.h"
#include "store/url_key.h"

namespace varnelo::service {

using store::DownloadRecord;
using store::FindResult;
using store::Store;

namespace {

void replyNew(http::RequestContext& context) { context.json(200, {{"exists", false}, {"status", std::string("new")}}); }

void answer(http::RequestContext& context, const FindResult& found, const std::string& url, Store& store,
            log::EventLog& log) {
    if (!found) {
        log::logError(log, "DB Error checking URL: {}", found.error().message);
        replyNew(context);
        return;
    }
    if (!found->has_value()) {
        replyNew(context);
        return;
    }
    const DownloadRecord& record = found->value();
    if (platform::exists(record.Filepath)) {
        context.json(
            200, {{"exists", true}, {"id", record.ID}, {"path", record.Filepath}, {"status", std::string("present")}});
        return;
    }
    // Answered once the stale record is gone, so that the next /check says
    // "new"; it is kept aside in the same transaction, for relocate and rescan
    // to bring back. A failed delete changes nothing here: the row is found
    // again next time and the delete retried.
    store.drop(record.ID, [later = context.defer(), url, path = record.Filepath, &log](const auto&) {
        later.resume([url, path, &log](http::RequestContext& context) {
            log::logInfo(log, "File missing for URL {}, record deleted. Old path: {}", url, path);
            context.json(200, {{"exists", false}, {"old_path", path}, {"status", std::string("missing")}});
        });
    });
}

}  // namespace

void handleCheck(http::RequestContext& context, Store* store, log::EventLog& log) {
    std::string url = context.query("url");
    if (url.empty()) {
        context.json(400, {{"error", std::string("url required")}});
        return;
    }
    if (store == nullptr) throw StoreUnavailable();

    std::string key = store::getMD5(url);
    // Lookups close together on one event loop share one read transaction,
    // which the loop ends.
    const auto later = [&context](std::function<void()> work, std::chrono::microseconds delay) {
        context.post(std::move(work), delay);
    };
    if (const auto found = store->findNow(key, context.loopLocal<store::SharedRead>(), later)) {
        answer(context, *found, url, *store, log);
        return;
    }
    // Another program holds the store: the lookup waits for it off the loop.
    store->findWaiting(std::move(key), [later = context.defer(), url = std::move(url), store, &log](FindResult found) {
        later.resume([found = std::move(found), url, store, &log](http::RequestContext& context) {
            answer(context, found, url, *store, log);
        });
    });
}

}  // namespace varnelo::service
