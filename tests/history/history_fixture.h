/*
 * Gives history tests a store file in a temporary directory, with a plain SQLite connection to
 * write it and a History to read it. Construction makes the records table and its indexes but
 * opens no history, so a test calls open before it uses history() or idsOf. The comparison with
 * records find opens the history itself, once for each way of finding a page.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/history.h"
#include "records_command/find_records.h"
#include "records_command/records_database.h"
#include "store/url_key.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::history {

// A store file written by "another program" (a connection of the test's
// own), and the history opened on it.
class HistoryFixture : public ::testing::Test {
protected:
    HistoryFixture() {
        writer_ = std::make_unique<testing::SqliteFile>(path());
        // The unique index makes a second add of one URL fail while its row is there; a test that
        // saves a URL again updates or deletes the row first.
        writer_->exec(
            "CREATE TABLE `download_records` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text,"
            "`url_md5` text,`filename` text,`filepath` text,`created_at` datetime);"
            "CREATE UNIQUE INDEX `idx_download_records_url_md5` ON `download_records`(`url_md5`);"
            "CREATE INDEX `idx_download_records_url` ON `download_records`(`url`)");
    }

    std::filesystem::path path() const { return dir_ / "records.db"; }
    testing::SqliteFile& writer() { return *writer_; }

    // Doubles each single quote, as an SQL literal needs: it's becomes 'it''s'.
    static std::string quoted(const std::string& text) {
        std::string sql = "'";
        for (char c : text) {
            sql += c;
            if (c == '\'') sql += '\'';
        }
        return sql + "'";
    }

    // Inserts as the service does; the file name is the path's last element.
    std::int64_t add(const std::string& url, const std::string& filepath, const std::string& createdAt) {
        // /pics/one.jpg gives one.jpg. A path without a slash, such as one with backslashes, is
        // taken whole.
        const auto slash = filepath.find_last_of('/');
        const std::string filename = slash == std::string::npos ? filepath : filepath.substr(slash + 1);
        writer().exec("INSERT INTO download_records (url, url_md5, filename, filepath, created_at) VALUES (" +
                      quoted(url) + "," + quoted(store::getMD5(url)) + "," + quoted(filename) + "," + quoted(filepath) +
                      "," + quoted(createdAt) + ")");
        // AUTOINCREMENT hands out ids above those used before, so the highest is normally the row
        // just added.
        return std::stoll(writer().rows("SELECT max(id) FROM download_records").front());
    }

    History& open(HistoryOptions options = {}) {
        // Closes the old history before opening the next. References from an earlier open are dead
        // from here on, and if opening fails history_ stays null.
        history_.reset();
        auto opened = History::open(testing::utf8(path()), std::move(options));
        if (!opened) throw std::runtime_error("open history: " + opened.error().message);
        history_ = std::move(*opened);
        return *history_;
    }
    History& history() { return *history_; }

    // Every entry's id for `query`, newest first, read `pageSize` at a time.
    std::vector<std::int64_t> idsOf(const Query& query, std::size_t pageSize = History::kMaxPageLimit) {
        std::vector<std::int64_t> ids;
        std::optional<Cursor> after;
        // The bound keeps cursors that never run out from hanging the test.
        for (int pages = 0; pages < 10000; ++pages) {
            auto page = history().page(query, after, pageSize);
            if (!page) throw std::runtime_error("page: " + page.error().message);
            for (const auto& entry : page->entries) ids.push_back(entry.id);
            if (!page->next) break;
            after = page->next;
        }
        return ids;
    }

    // Each query's pages (of `pageSize`) and count, against what `records
    // find` gives on the same store, both ways to a page: the walk in order,
    // and the text index when the walk gives up at once. `afterEach` runs
    // after each way's queries.
    void expectAsRecordsFind(records_command::RecordsDatabase& database, const std::vector<Query>& queries,
                             std::size_t pageSize, const std::function<void()>& afterEach = {}) {
        // The budget is fixed when a history is opened, so each way needs a new one, and afterEach
        // sees the history of its own pass.
        for (const std::int64_t walkBudget : {std::int64_t{8000}, std::int64_t{1}}) {
            open({.walkBudget = walkBudget});
            for (const auto& query : queries) {
                const std::string label = query.text + " " + query.site.value_or("-") + " " +
                                          query.since.value_or("-") + " " + query.until.value_or("-") + " walk " +
                                          std::to_string(walkBudget);
                records_command::FindQuery find{query.text, query.site, query.since, query.until};
                records_command::Progress silent(nullptr);
                const auto found = records_command::findRecords(database, find, silent);
                // A failed ASSERT leaves this helper, skipping the remaining queries and
                // afterEach, but not the calling test.
                ASSERT_TRUE(found) << label;
                std::vector<std::int64_t> expected;
                for (const auto& record : *found) expected.push_back(static_cast<std::int64_t>(record.ID));
                // Compared as sequences, so the order has to agree as well as the ids.
                EXPECT_EQ(idsOf(query, pageSize), expected) << label;
                auto summary = history().summary(query);
                ASSERT_TRUE(summary) << label;
                EXPECT_EQ(summary->records, static_cast<std::int64_t>(expected.size())) << label;
            }
            if (afterEach) afterEach();
        }
    }

private:
    // Destroyed in reverse order: the history, then the writer's connection, then the directory
    // that holds their file.
    testing::TempDir dir_;
    std::unique_ptr<testing::SqliteFile> writer_;
    std::unique_ptr<History> history_;
};

}  // namespace varnelo::history
