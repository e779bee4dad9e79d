#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnelo::testing {

// A connection of the test's own to a store's file: to prepare old layouts,
// look at what the store wrote, or hold a lock behind the store's back.
class SqliteFile {
public:
    explicit SqliteFile(const std::filesystem::path& path);

    // Fails the test when `sql` fails.
    void exec(const std::string& sql);

    // Each row's columns as text joined by '|', NULL written as "NULL".
    std::vector<std::string> rows(const std::string& sql);

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace varnelo::testing
