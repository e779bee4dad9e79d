#include "support/sqlite_file.h"

#include <gtest/gtest.h>

namespace varnelo::testing {

SqliteFile::SqliteFile(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // SQLite takes UTF-8 names on every platform.
    const int result = sqlite3_open(reinterpret_cast<const char*>(path.u8string().c_str()), &raw);
    db_.reset(raw);
    if (result != SQLITE_OK) ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(raw);
    // Another program's look at the file waits for the service's writes, as
    // the service waits for others'; a test that wants a lock to be refused
    // holds it here and asks from the service.
    sqlite3_busy_timeout(raw, 5000);
}

void SqliteFile::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    sqlite3_free(message);
}

std::vector<std::string> SqliteFile::rows(const std::string& sql) {
    std::vector<std::string> result;
    auto collect = [](void* out, int count, char** values, char**) {
        std::string row;
        for (int i = 0; i < count; ++i) {
            if (i > 0) row += '|';
            row += values[i] != nullptr ? values[i] : "NULL";
        }
        // Returning 0 lets the query go on; any other value would abort it. A row of 1 and NULL
        // arrives here as "1|NULL".
        static_cast<std::vector<std::string>*>(out)->push_back(std::move(row));
        return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), collect, &result, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    sqlite3_free(message);
    return result;
}

}  // namespace varnelo::testing
