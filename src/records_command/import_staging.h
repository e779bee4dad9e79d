#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "records_command/record_line.h"
#include "records_command/records_database.h"
#include "result/result.h"

namespace varnelo::records_command {

// A record of the file, staged under its line number.
struct StagedRecord {
    std::uint64_t line = 0;
    IncomingRecord incoming;
};

// What an import has read, kept in temporary tables of the database's
// connection (a file of SQLite's own, not the store), so that a file of any
// size is read, checked and weighed before the store is written, in memory
// that does not grow with it. Nothing here takes a lock on the store.
class ImportStaging {
public:
    static Result<ImportStaging> create(RecordsDatabase& database);

    Result<void> stage(std::uint64_t line, const IncomingRecord& incoming);
    Result<void> reject(std::uint64_t line, std::string_view reason);

    // Of the staged records of each URL, the one with the latest instant (the
    // first line among equals) is its winner; returns how many there are.
    Result<std::uint64_t> chooseWinners();
    // Marks a winner as one that changes the store.
    Result<void> markCandidate(std::uint64_t line);

    // The winners, then the candidates, then the rejected lines, each in line
    // order and a page at a time: no statement of the staging runs while
    // `visit` works.
    using Visit = std::function<Result<void>(std::span<const StagedRecord>)>;
    Result<void> forEachWinnerPage(const Visit& visit);
    Result<void> forEachCandidatePage(const Visit& visit);
    Result<void> forEachRejected(const std::function<void(std::uint64_t, std::string_view)>& visit);

private:
    explicit ImportStaging(RecordsDatabase& database) : database_(&database) {}
    Result<void> run(std::string_view sql);
    Result<void> forEachPage(std::string_view sql, const Visit& visit);

    RecordsDatabase* database_;
};

}  // namespace varnelo::records_command
