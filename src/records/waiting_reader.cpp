/*
 * Queues lookups and answers them in batches on one connection, inside one read transaction. Each
 * batch first gathers one result per lookup and calls the done functions only after the COMMIT, so
 * that no callback runs while the transaction is open.
 */
#include "records/waiting_reader.h"

namespace varnelo::records {

WaitingReader::WaitingReader(std::string path, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)),
      busyTimeout_(busyTimeout),
      worker_([this](std::vector<Lookup>& batch) { lookUp(batch); }) {}

void WaitingReader::find(std::string key, std::function<void(FindResult)> done) {
    worker_.push(Lookup{std::move(key), std::move(done)});
}

void WaitingReader::lookUp(std::vector<Lookup>& batch) {
    std::vector<FindResult> results;
    // A failed open leaves connection_ null, so this batch gets the error and the next one tries
    // again.
    if (!connection_) {
        auto opened = Connection::open(path_, busyTimeout_);
        if (auto* error = std::get_if<StoreError>(&opened)) {
            results.assign(batch.size(), *error);
        } else {
            connection_ = std::move(std::get<std::unique_ptr<Connection>>(opened));
        }
    }
    if (connection_) {
        (void)connection_->run("BEGIN");
        // Once a lookup has waited out the busy timeout, the others do not wait again.
        std::optional<StoreError> locked;
        for (const Lookup& lookup : batch) {
            results.push_back(locked ? FindResult(*locked) : findRecord(*connection_, lookup.key));
            // Only a lock error is carried over; other failures stay with their own lookup. Three
            // lookups behind a lasting lock with a 5000 ms timeout thus wait about 5 s, not 15.
            if (const auto* error = std::get_if<StoreError>(&results.back()); error != nullptr && error->locked) {
                locked = *error;
            }
        }
        (void)connection_->run("COMMIT");
    }
    // Both paths above leave results as long as batch, which this indexing relies on.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(results[i]));
}

}  // namespace varnelo::records
