#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "history/record_line.h"
#include "history/records_database.h"

namespace varnelo::history {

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
    static std::variant<ImportStaging, Failure> create(RecordsDatabase& database);

    // Staging is done in a transaction of its own, for speed.
    std::optional<Failure> begin();
    std::optional<Failure> commit();
    std::optional<Failure> stage(std::uint64_t line, const IncomingRecord& incoming);
    std::optional<Failure> reject(std::uint64_t line, std::string_view reason);

    // Of the staged records of each URL, the one with the latest instant (the
    // first line among equals) is its winner; returns how many there are.
    std::variant<std::uint64_t, Failure> chooseWinners();
    // Marks a winner as one that changes the store.
    std::optional<Failure> markCandidate(std::uint64_t line);

    // The winners, then the candidates, then the rejected lines, each in line
    // order and a page at a time: no statement of the staging runs while
    // `visit` works.
    using Visit = std::function<std::optional<Failure>(std::span<const StagedRecord>)>;
    std::optional<Failure> forEachWinnerPage(const Visit& visit);
    std::optional<Failure> forEachCandidatePage(const Visit& visit);
    std::optional<Failure> forEachRejected(const std::function<void(std::uint64_t, std::string_view)>& visit);

private:
    explicit ImportStaging(RecordsDatabase& database) : database_(&database) {}
    std::optional<Failure> run(std::string_view sql);
    std::optional<Failure> forEachPage(std::string_view sql, const Visit& visit);

    RecordsDatabase* database_;
};

}  // namespace varnelo::history
