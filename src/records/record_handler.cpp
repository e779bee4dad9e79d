/*
 * Saves one download from a JSON body. The URL's key decides between overwriting the record found
 * under it and inserting a new one, and the store's failure, if any, goes to both the log and the
 * client as a 500.
 */
#include <chrono>

#include "json/object_decoder.h"
#include "records/created_at.h"
#include "records/handlers.h"
#include "records/url_key.h"

namespace varnelo::records {

void handleRecord(http::RequestContext& context, Store* store, log::EventLog& log) {
    std::string url;
    std::string filename;
    std::string filepath;
    // Pairs each JSON name with the string that takes its value; the strings must outlive the
    // decoding.
    const json::Field fields[] = {{"url", &url}, {"filename", &filename}, {"filepath", &filepath}};
    if (auto error = json::decodeObject(context.body(), fields, json::Trailing::Ignore)) {
        context.json(400, {{"error", *error}});
        return;
    }
    if (store == nullptr) throw StoreUnavailable();

    const std::string key = getMD5(url);
    const std::string now = formatCreatedAt(std::chrono::system_clock::now());
    // A failed lookup is taken as "no record": the insert then lands on the
    // record anyway if there is one.
    FindResult found = store->find(key);
    // Points into found, so the assignments below edit that copy and keep its ID, URL and key. It
    // is null both for NotFound and for a failed lookup.
    auto* existing = std::get_if<DownloadRecord>(&found);
    std::optional<StoreError> failure;
    if (existing != nullptr) {
        existing->Filename = filename;
        existing->Filepath = filepath;
        existing->CreatedAt = now;
        failure = store->update(*existing);
    } else {
        // The id 0 is only a filler, as the store assigns the next one.
        failure = store->insert(DownloadRecord{0, url, key, filename, filepath, now});
    }

    if (failure) {
        log::logError(log, "DB Error saving record: {}", failure->message);
        context.json(500, {{"error", failure->message}});
        return;
    }
    // Tells which call was made, not what the store did: an insert that landed on an existing
    // record is logged as new too.
    if (existing != nullptr) {
        log::logInfo(log, "Updated record: {} -> {}", url, filepath);
    } else {
        log::logInfo(log, "New record: {} -> {}", url, filepath);
    }
    context.json(200, {{"status", std::string("ok")}});
}

}  // namespace varnelo::records
