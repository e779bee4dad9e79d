#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "store/connection.h"
#include "store/fingerprint_tables.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/store_helpers.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
using varnelo::testing::utf8;

std::string dropNow(Store& store, std::uint64_t id) {
    std::promise<Result<void, StoreError>> dropped;
    store.drop(id, [&dropped](const Result<void, StoreError>& outcome) { dropped.set_value(outcome); });
    return failureOf(dropped.get_future().get());
}

std::unique_ptr<Connection> connect(const std::filesystem::path& path) {
    auto connection = Connection::open(utf8(path), std::chrono::milliseconds(1000));
    if (!connection) throw std::runtime_error(connection.error().message);
    return std::move(*connection);
}

class FingerprintTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(failureOf(store.migrate()), "");
        ASSERT_EQ(failureOf(saveNow(store, {0, "https://x/1", "k1", "a.jpg", "/old/a.jpg", "t1"})), "");
        ASSERT_EQ(failureOf(saveNow(store, {0, "https://x/2", "k2", "b.jpg", "/old/b.jpg", "t2"})), "");
    }
    TempDir dir;
    std::filesystem::path path = dir / "records.db";
    Store store = openStore(path);
};

TEST_F(FingerprintTables, ADroppedRecordIsKeptWithItsCurrentFingerprint) {
    ASSERT_EQ(failureOf(ensureFingerprintTables(*connect(path))), "");
    SqliteFile(path).exec(
        "INSERT INTO file_fingerprints VALUES(1, '/old/a.jpg', 3, 7, x'00112233445566778899aabbccddeeff', 1);"
        // Taken of the file at another path: stale, not kept.
        "INSERT INTO file_fingerprints VALUES(2, '/before/b.jpg', 5, 8, x'ff', 1)");
    EXPECT_EQ(dropNow(store, 1), "");
    EXPECT_EQ(dropNow(store, 2), "");
    EXPECT_EQ(dropNow(store, 3), "");  // no such record: nothing happens

    SqliteFile file(path);
    EXPECT_THAT(file.rows("SELECT id FROM download_records"), IsEmpty());
    EXPECT_THAT(file.rows("SELECT * FROM file_fingerprints"), IsEmpty());
    EXPECT_THAT(file.rows("SELECT record_id, url, url_md5, filename, filepath, created_at, dropped_at <> '',"
                          " size, mtime_ns, lower(hex(hash)), state FROM dropped_records ORDER BY record_id"),
                ElementsAre("1|https://x/1|k1|a.jpg|/old/a.jpg|t1|1|3|7|00112233445566778899aabbccddeeff|1",
                            "2|https://x/2|k2|b.jpg|/old/b.jpg|t2|1|NULL|NULL||NULL"));

    // Saved again and dropped again: the URL keeps its latest dropped record only.
    ASSERT_EQ(failureOf(saveNow(store, {0, "https://x/1", "k1", "a.jpg", "/new/a.jpg", "t3"})), "");
    EXPECT_EQ(dropNow(store, 3), "");
    EXPECT_THAT(file.rows("SELECT record_id, filepath FROM dropped_records ORDER BY record_id"),
                ElementsAre("2|/old/b.jpg", "3|/new/a.jpg"));
}

// A store the service never upgraded, or one opened by a program without
// the tables: the record goes as it always did.
TEST_F(FingerprintTables, WithoutTheTablesADropIsADelete) {
    EXPECT_EQ(dropNow(store, 1), "");
    EXPECT_THAT(SqliteFile(path).rows("SELECT id FROM download_records"), ElementsAre("2"));
    EXPECT_THAT(SqliteFile(path).rows("SELECT name FROM sqlite_master WHERE name LIKE '%fingerprint%'"), IsEmpty());
}

// What an earlier version does at its start: the records' schema check. It
// must find the file as it left it, and change nothing of the new tables.
TEST_F(FingerprintTables, AnEarlierVersionsSchemaCheckLeavesTheFileAsItIs) {
    ASSERT_EQ(failureOf(ensureFingerprintTables(*connect(path))), "");
    const auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    EXPECT_EQ(failureOf(migrateSchema(*connect(path))), "");
    EXPECT_EQ(bytes(), before);
    // And again: a file that has the tables is left alone.
    EXPECT_EQ(failureOf(ensureFingerprintTables(*connect(path))), "");
    EXPECT_EQ(bytes(), before);
    EXPECT_THAT(SqliteFile(path).rows("SELECT key, value FROM fingerprint_meta"), ElementsAre("layout|1"));
}

}  // namespace
}  // namespace varnelo::store
