/*
 * Tests what migration makes of a database file: a fresh one, older or foreign table layouts, one
 * with duplicate keys, and files that cannot be opened as a store. Each test prepares the file
 * through a plain SQLite connection or the store itself, runs migrate(), and then reads the schema
 * and rows back from SQLite's own tables. The expected CREATE statements are compared as text, so
 * spacing, quoting and column order all count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/store_helpers.h"
#include "support/temp_dir.h"

namespace varnelo::store {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;

// SQLite keeps the text of a CREATE statement in sqlite_master, which is what these constants are
// compared with.
constexpr const char* kTableSql =
    "CREATE TABLE `download_records` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text,"
    "`url_md5` text,`filename` text,`filepath` text,`created_at` datetime)";
constexpr const char* kUrlMd5IndexSql =
    "CREATE UNIQUE INDEX `idx_download_records_url_md5` ON `download_records`(`url_md5`)";
constexpr const char* kUrlIndexSql = "CREATE INDEX `idx_download_records_url` ON `download_records`(`url`)";

// Binary mode keeps Windows from converting line ends, which would distort the comparison.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The store is a temporary, so it is closed again by the time the caller looks at the file.
std::string migrateAt(const std::filesystem::path& path) { return failureOf(openStore(path).migrate()); }

class Schema : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir / "records.db";
};

TEST_F(Schema, FreshFileGetsTheExactStatementsAndARestartChangesNothing) {
    {
        auto store = openStore(path);
        ASSERT_EQ(failureOf(store.migrate()), "");
        // Gives the second migration a row to lose, should it rebuild the table.
        ASSERT_EQ(failureOf(saveNow(store, {0, "u", "k", "f", "p", "t"})), "");
    }
    // In rowid order the entries come as they were created. sqlite_sequence is SQLite's own, made
    // for AUTOINCREMENT.
    const std::vector<std::string> written =
        SqliteFile(path).rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
    EXPECT_THAT(written, ElementsAreArray({
                             std::string("table|download_records|") + kTableSql,
                             std::string("table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)"),
                             std::string("index|idx_download_records_url_md5|") + kUrlMd5IndexSql,
                             std::string("index|idx_download_records_url|") + kUrlIndexSql,
                         }));

    // Bytes rather than schema text: even a rewrite that ends in the same schema can show, for
    // instance in the change counter of the file header.
    const std::string before = fileBytes(path);
    EXPECT_EQ(migrateAt(path), "");
    EXPECT_EQ(fileBytes(path), before);
}

// Older or foreign layouts of the table. Whatever the starting point, rows,
// other columns, other indexes and the id counter survive.
TEST_F(Schema, ExistingTableIsCompletedWithoutLosingAnything) {
    // One starting layout, given as SQL, and what the file must hold after migration. An empty
    // lastIssuedId means that sqlite_sequence has no row for the table.
    struct Case {
        const char* name;
        std::string setup;
        std::string tableSql;
        std::vector<std::string> indexes;  // on the table, in the order created
        std::vector<std::string> rows;     // id|url|url_md5|filename|filepath|created_at
        std::string lastIssuedId;
    };
    const std::string fiveColumns =
        "CREATE TABLE `download_records` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text,"
        "`url_md5` text,`filename` text,`filepath` text)";
    // The expected text shows how the table was changed. A missing column is appended in place, so
    // the old statement loses its ")" and gains ", `created_at` datetime)". Other differences need
    // a rebuilt table: the known columns come first in their standard form, then foreign ones such
    // as note. In that case row 9 is inserted and deleted, and the counter must stay at 9 although
    // the highest id left is 3; otherwise 9 could be issued again.
    const Case cases[] = {
        {"missing column is added",
         fiveColumns + ";INSERT INTO download_records VALUES (4, 'u', 'k', 'f', 'p');",
         fiveColumns.substr(0, fiveColumns.size() - 1) + ", `created_at` datetime)",
         {"idx_download_records_url", "idx_download_records_url_md5"},
         {"4|u|k|f|p|NULL"},
         "4"},
        {"differing types, nullability and defaults are redefined",
         "CREATE TABLE download_records (id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " url varchar(255) NOT NULL, url_md5 TEXT, filename text, filepath text,"
         " created_at datetime DEFAULT CURRENT_TIMESTAMP, note varchar(40) NOT NULL DEFAULT 'x');"
         "CREATE INDEX by_note ON download_records(note);"
         "INSERT INTO download_records VALUES (3, 'u3', 'k3', 'f3', 'p3', 't3', 'n3');"
         "INSERT INTO download_records VALUES (9, 'u9', 'k9', 'f9', 'p9', 't9', 'n9');"
         "DELETE FROM download_records WHERE id = 9;",
         std::string(kTableSql).substr(0, std::string(kTableSql).size() - 1) +
             ",`note` varchar(40) NOT NULL DEFAULT ('x'))",
         {"by_note", "idx_download_records_url", "idx_download_records_url_md5"},
         {"3|u3|k3|f3|p3|t3"},
         "9"},
        {"id that would be reused is made AUTOINCREMENT",
         "CREATE TABLE download_records (id integer PRIMARY KEY, url text, url_md5 text,"
         " filename text, filepath text, created_at datetime);"
         "CREATE UNIQUE INDEX idx_download_records_url_md5 ON download_records(url_md5);"
         "INSERT INTO download_records VALUES (2, 'u', 'k', 'f', 'p', 't');",
         kTableSql,
         {"idx_download_records_url_md5", "idx_download_records_url"},
         {"2|u|k|f|p|t"},
         "2"},
        {"table without id gets ids",
         "CREATE TABLE download_records (url text, url_md5 text);"
         "INSERT INTO download_records VALUES ('u', 'k');",
         kTableSql,
         {"idx_download_records_url", "idx_download_records_url_md5"},
         {"1|u|k|NULL|NULL|NULL"},
         "1"},
        {"missing indexes are created",
         std::string(kTableSql) + ";",
         kTableSql,
         {"idx_download_records_url", "idx_download_records_url_md5"},
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so no table or counter carries over from the one before.
        TempDir caseDir;
        const auto casePath = caseDir / "records.db";
        SqliteFile(casePath).exec(c.setup);

        EXPECT_EQ(migrateAt(casePath), "");

        SqliteFile file(casePath);
        EXPECT_THAT(file.rows("SELECT sql FROM sqlite_master WHERE name = 'download_records'"),
                    ElementsAreArray({c.tableSql}));
        // Indexes that were already there come first, then the ones migration added.
        EXPECT_THAT(file.rows("SELECT name FROM sqlite_master WHERE type = 'index'"
                              " AND tbl_name = 'download_records' ORDER BY rowid"),
                    ElementsAreArray(c.indexes));
        EXPECT_THAT(file.rows("SELECT id, url, url_md5, filename, filepath, created_at"
                              " FROM download_records ORDER BY id"),
                    ElementsAreArray(c.rows));
        // An empty string stands for no row at all, not for a row with an empty value.
        EXPECT_THAT(
            file.rows("SELECT seq FROM sqlite_sequence WHERE name = 'download_records'"),
            ElementsAreArray(c.lastIssuedId.empty() ? std::vector<std::string>{} : std::vector{c.lastIssuedId}));
    }
}

// An old file may hold one URL twice. The unique index cannot be had, but the
// rest of the schema is, and lookups settle on the oldest row.
TEST_F(Schema, DuplicateKeysFailMigrationButLookupsStillWork) {
    // Row 7 is inserted before row 5, so the expected 5 shows that "oldest" means the lowest id
    // and not the order of insertion.
    SqliteFile(path).exec(std::string(kTableSql) +
                          ";INSERT INTO download_records VALUES (7, 'u', 'k', 'f', 'p', 't');"
                          "INSERT INTO download_records VALUES (5, 'u', 'k', 'f', 'p', 't');");
    auto store = openStore(path);

    EXPECT_THAT(failureOf(store.migrate()), HasSubstr("UNIQUE constraint failed"));
    // The index on url is there even though migrate() reported a failure, so the work done is not
    // rolled back as a whole.
    EXPECT_THAT(SqliteFile(path).rows("SELECT name FROM sqlite_master WHERE type = 'index'"),
                ElementsAreArray({"idx_download_records_url"}));
    const auto found = *store.findNow("k");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(found->value().ID, 5u);
}

TEST_F(Schema, UnusableFilesFailAtOpen) {
    // Long enough to hold a database header, but without SQLite's signature.
    std::ofstream(dir / "notes.txt") << std::string(4096, 'x');
    struct Case {
        std::filesystem::path path;
        const char* message;
    };
    const Case cases[] = {
        {dir / "no-such-folder" / "records.db", "unable to open database file"},
        {dir / "notes.txt", "file is not a database"},
    };
    for (const auto& c : cases) {
        // SQLite puts off reading a file until it is first used, so to fail here open() has to
        // touch the content and not just get a handle.
        auto opened = Store::open(testing::utf8(c.path));
        // Stops before error() is read from a result that holds a store.
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error().message, c.message);
    }
}

}  // namespace
}  // namespace varnelo::store
