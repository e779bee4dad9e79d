#include "records/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/url_key.h"
#include "sqlite_file.h"
#include "store_helpers.h"
#include "support/temp_dir.h"

namespace varnelo::records {
namespace {

using ::testing::ElementsAre;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;

DownloadRecord recordOf(const std::string& url, const std::string& path, const std::string& time) {
    return {0, url, getMD5(url), path + ".name", path, time};
}

// The lookup and the write of a request are separate steps, so the row the
// lookup saw may be gone or another may have appeared by the time of the
// write. These are the races of two requests for one URL, played in order.
class StoreWrites : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(failureOf(store.migrate()), ""); }

    std::vector<std::string> rows() {
        return SqliteFile(path).rows(
            "SELECT id, url, filename, filepath, created_at FROM download_records ORDER BY id");
    }

    TempDir dir;
    std::filesystem::path path = dir / "records.db";
    Store store = openStore(path);
};

TEST_F(StoreWrites, InsertOfAKeyStoredMeanwhileUpdatesThatRecord) {
    ASSERT_EQ(failureOf(store.insert(recordOf("u", "/a", "t1"))), "");
    ASSERT_EQ(failureOf(store.insert(recordOf("u", "/b", "t2"))), "");

    EXPECT_THAT(rows(), ElementsAre("1|u|/b.name|/b|t2"));
}

TEST_F(StoreWrites, UpdateOfADeletedRecordStoresItAgainUnderItsId) {
    ASSERT_EQ(failureOf(store.insert(recordOf("u", "/a", "t1"))), "");
    ASSERT_EQ(failureOf(store.insert(recordOf("v", "/v", "t1"))), "");
    auto seen = std::get<DownloadRecord>(store.find(getMD5("u")));
    ASSERT_EQ(failureOf(store.remove(seen.ID)), "");

    seen.Filepath = "/b";
    seen.CreatedAt = "t2";
    ASSERT_EQ(failureOf(store.update(seen)), "");

    EXPECT_THAT(rows(), ElementsAre("1|u|/a.name|/b|t2", "2|v|/v.name|/v|t1"));
}

TEST_F(StoreWrites, UpdateOfADeletedRecordWhoseKeyCameBackUpdatesTheNewRecord) {
    ASSERT_EQ(failureOf(store.insert(recordOf("u", "/a", "t1"))), "");
    auto seen = std::get<DownloadRecord>(store.find(getMD5("u")));
    ASSERT_EQ(failureOf(store.remove(seen.ID)), "");
    ASSERT_EQ(failureOf(store.insert(recordOf("u", "/c", "t3"))), "");

    seen.Filepath = "/b";
    seen.CreatedAt = "t2";
    ASSERT_EQ(failureOf(store.update(seen)), "");

    EXPECT_THAT(rows(), ElementsAre("2|u|/a.name|/b|t2"));
}

}  // namespace
}  // namespace varnelo::records
