#include "records/writer.h"

namespace varnelo::records {

Writer::Writer(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), worker_([this](std::vector<Write>& batch) { commit(batch); }) {}

void Writer::commit(std::vector<Write>& batch) {
    sqlite3* db = connection_->handle();
    std::vector<std::optional<StoreError>> outcomes(batch.size());
    // A failure that undoes the whole transaction fails every write in it.
    std::optional<StoreError> lost = connection_->run("BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < batch.size() && !lost; ++i) {
        outcomes[i] = applyInSavepoint(batch[i]);
        if (outcomes[i] && sqlite3_get_autocommit(db) != 0) lost = outcomes[i];
    }
    if (!lost) lost = connection_->run("COMMIT");
    // A commit that failed (another program's lock) leaves the transaction open.
    if (sqlite3_get_autocommit(db) == 0) (void)connection_->run("ROLLBACK");
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(lost ? lost : std::move(outcomes[i]));
}

std::optional<StoreError> Writer::applyInSavepoint(Write& write) {
    if (auto error = connection_->run("SAVEPOINT write")) return error;
    auto outcome = write.apply(*connection_);
    if (sqlite3_get_autocommit(connection_->handle()) != 0) return outcome;  // no transaction left to go on with
    if (outcome) (void)connection_->run("ROLLBACK TO write");
    (void)connection_->run("RELEASE write");
    return outcome;
}

}  // namespace varnelo::records
