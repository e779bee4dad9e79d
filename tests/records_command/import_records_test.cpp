/*
 * Imports record lines into SQLite stores in temporary folders and checks the counts, the refused
 * lines and the rows that result. Each run goes through importInto, which feeds text through a
 * stream and a RecordSource to importRecords and gathers the outcome in one Imported; fillStore
 * prepares a store beforehand and storedRows reads it back. The cases cover a round trip from
 * export to import, merging by time with and without a dry run, lines refused one by one, and a
 * locked store, where the import fails as a whole.
 */
#include "records_command/import_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "records_command/export_records.h"
#include "records_command_fixture.h"
#include "support/temp_dir.h"

namespace varnelo::records_command {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;

// counts is filled only when the import succeeds and failure only when it fails as a whole, so
// tests assert on failure before they look at counts.
struct Imported {
    ImportCounts counts;
    std::vector<std::string> rejected;  // "N: reason"
    std::optional<Failure> failure;
};

// The store need not exist beforehand. The source takes lines of up to 1 MiB (1 << 20 bytes). A
// test that expects a lock to outlast busyTimeout passes a short one, so as not to wait the full 5
// s.
Imported importInto(const std::filesystem::path& path, const std::string& content, bool dryRun = false,
                    std::chrono::milliseconds busyTimeout = 5000ms) {
    RecordsDatabase database = openDatabase(path, busyTimeout);
    Stream stream = streamOf(content);
    RecordSource source(stream.get(), 1 << 20);
    Progress progress(nullptr);
    Imported imported;
    auto result =
        importRecords(database, source, {.dryRun = dryRun}, progress, [&](std::uint64_t line, std::string_view reason) {
            // Copied, because the view does not own its text and rejected is read after the import
            // has ended.
            imported.rejected.push_back(std::to_string(line) + ": " + std::string(reason));
        });
    if (!result) {
        imported.failure = result.error();
    } else {
        imported.counts = *result;
    }
    return imported;
}

std::string linesOf(const std::vector<DownloadRecord>& records) {
    std::string text;
    for (const auto& record : records) appendRecordLine(text, record);
    return text;
}

// Binary mode, so that no newline translation hides or invents a difference.
std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Failures are reported at these lines, not at the caller's; EXPECT lets all four counts show in
// one run.
void expectCounts(const ImportCounts& counts, std::uint64_t added, std::uint64_t updated, std::uint64_t unchanged,
                  std::uint64_t rejected) {
    EXPECT_EQ(counts.added, added);
    EXPECT_EQ(counts.updated, updated);
    EXPECT_EQ(counts.unchanged, unchanged);
    EXPECT_EQ(counts.rejected, rejected);
}

// The records carry what a line format could spoil: quotes, a backslash, a newline within a path,
// characters beyond ASCII, an empty path, a nine-digit fraction, and offsets from -03:30 to
// +14:00.
TEST(ImportRecords, WhatExportWritesImportsIntoANewStoreAsTheSameRecords) {
    TempDir dir;
    fillStore(dir / "source.db",
              {
                  recordOf("https://img.example.com/a.jpg?x=1&y=<2>", "/home/me/Pictures/a.jpg",
                           "2025-03-07 14:30:00.25+01:00"),
                  recordOf("https://img.example.com/\xC3\xA9t\xC3\xA9 \"quoted\", comma",
                           "/home/me/\xE2\x9C\x93\\back\nline.png", "2024-01-15 10:00:00.123456789-03:30"),
                  recordOf("https://other.example/\xF0\x9F\x90\x88.gif", "", "1999-12-31 23:59:59+14:00"),
              });
    RecordsDatabase source = openDatabase(dir / "source.db");
    Stream exported(std::tmpfile());
    Progress progress(nullptr);
    TextOutput out(exported.get());
    const auto written = exportRecords(source, out, "the test file", progress);
    ASSERT_TRUE(written) << testing::failureOf(written);
    ASSERT_EQ(*written, 3u);

    const Imported imported = importInto(dir / "copy.db", contentOf(exported.get()));
    ASSERT_FALSE(imported.failure) << imported.failure->message;
    expectCounts(imported.counts, 3, 0, 0, 0);
    EXPECT_EQ(storedRows(dir / "copy.db"), storedRows(dir / "source.db"));
    // The new store has the service's own schema.
    EXPECT_EQ(SqliteFile(dir / "copy.db").rows("SELECT sql FROM sqlite_master ORDER BY name"),
              SqliteFile(dir / "source.db").rows("SELECT sql FROM sqlite_master ORDER BY name"));
}

// The store holds some URLs in older and some in newer copies than the file;
// whichever time is the later instant wins, in the file as against the store.
class ImportMerge : public ::testing::Test {
protected:
    // Stored in this order the records get ids 1 to 5. There is no d among them, so importing it
    // adds row 6.
    void SetUp() override {
        fillStore(path, {
                            recordOf("https://s.example/a", "/old/a", "2025-03-07 10:00:00+01:00"),
                            recordOf("https://s.example/b", "/old/b", "2025-03-07 12:00:00+01:00"),
                            recordOf("https://s.example/c", "/old/c", "2025-10-26 02:30:00+02:00"),
                            recordOf("https://s.example/e", "/old/e", "not a time"),
                            recordOf("https://s.example/f", "/old/f", "2025-03-07 10:00:00+01:00"),
                        });
    }

    // For c, the stored 02:30+02:00 is 00:30 UTC and the file's 02:10+01:00 is 01:10 UTC, so the
    // file wins. For f both times are 09:00 UTC, and on a tie the stored record stays.
    const std::string content = linesOf({
        recordOf("https://s.example/a", "/new/a", "2025-03-07 11:00:00+01:00"),  // newer: updated
        recordOf("https://s.example/b", "/new/b", "2025-03-07 11:00:00+01:00"),  // older: unchanged
        // Earlier on the clock face, later in fact: an hour after the clocks went back.
        recordOf("https://s.example/c", "/new/c", "2025-10-26 02:10:00+01:00"),
        recordOf("https://s.example/d", "/new/d", "2025-01-01 00:00:00+00:00"),
        recordOf("https://s.example/d", "/new/d2", "2025-01-02 00:00:00+00:00"),  // the latest of the three: added
        recordOf("https://s.example/d", "/new/d0", "2024-12-31 00:00:00+00:00"),
        recordOf("https://s.example/e", "/new/e", "2020-01-01 00:00:00+00:00"),  // beats a time that cannot be read
        recordOf("https://s.example/f", "/new/f", "2025-03-07 09:00:00+00:00"),  // the same instant: unchanged
    });

    // Declared before path, which is built from it: members are initialised in order of
    // declaration.
    TempDir dir;
    std::filesystem::path path = dir / "records.db";
};

TEST_F(ImportMerge, TheLaterInstantWins) {
    const Imported imported = importInto(path, content);
    ASSERT_FALSE(imported.failure) << imported.failure->message;
    // Each of the eight lines counts once: d is added; a, c and e are updated; b, f and the two d
    // lines that lose are unchanged. That /new/d2 replaces the earlier /new/d within the file does
    // not count as an update.
    expectCounts(imported.counts, 1, 3, 4, 0);
    const auto row = [](const std::string& url, const std::string& file, const std::string& time) {
        return rowOf(recordOf("https://s.example/" + url, file, time));
    };
    EXPECT_THAT(
        storedRows(path),
        ElementsAre(row("a", "/new/a", "2025-03-07 11:00:00+01:00"), row("b", "/old/b", "2025-03-07 12:00:00+01:00"),
                    row("c", "/new/c", "2025-10-26 02:10:00+01:00"), row("e", "/new/e", "2020-01-01 00:00:00+00:00"),
                    row("f", "/old/f", "2025-03-07 10:00:00+01:00"), row("d", "/new/d2", "2025-01-02 00:00:00+00:00")));
    // Updated records keep their ids.
    EXPECT_THAT(SqliteFile(path).rows("SELECT id FROM download_records ORDER BY id"),
                ElementsAre("1", "2", "3", "4", "5", "6"));
}

// Compares the file's bytes rather than its rows, so that a write which left the rows equal would
// show too.
TEST_F(ImportMerge, ADryRunCountsTheSameAndLeavesTheFileAsItWas) {
    const std::string before = bytesOf(path);
    const Imported imported = importInto(path, content, true);
    ASSERT_FALSE(imported.failure) << imported.failure->message;
    expectCounts(imported.counts, 1, 3, 4, 0);
    EXPECT_EQ(bytesOf(path), before);
}

TEST(ImportRecords, RefusedLinesAreToldByNumberAndTheOthersLand) {
    TempDir dir;
    const auto good = [](int i) {
        return linesOf({recordOf("https://g.example/" + std::to_string(i), "/p/" + std::to_string(i),
                                 "2025-03-07 14:30:00+01:00")});
    };
    const std::string content = good(1) + "{\"url\": \"https://g.example/x\",\n" + good(2) +
                                R"({"url":7,"filename":"a","filepath":"/a","created_at":"2025-03-07 14:30:00+01:00"})"
                                "\n" +
                                "{\"url\":\"" + std::string(10 << 20, 'u') + "\"}\n" +
                                R"({"filename":"a","filepath":"/a","created_at":"2025-03-07 14:30:00+01:00"})"
                                "\n" +
                                good(3);
    const Imported imported = importInto(dir / "records.db", content);
    ASSERT_FALSE(imported.failure) << imported.failure->message;
    expectCounts(imported.counts, 3, 0, 0, 4);
    EXPECT_THAT(imported.rejected, ElementsAre("2: not JSON: unexpected EOF",
                                               "4: json: cannot unmarshal number into field url of type string",
                                               "5: longer than 1 MiB", "6: missing url"));
    EXPECT_THAT(storedRows(dir / "records.db"),
                ElementsAre(HasSubstr("https://g.example/1|"), HasSubstr("https://g.example/2|"),
                            HasSubstr("https://g.example/3|")));
}

TEST(ImportRecords, AStoreLockedBeyondTheTimeoutFailsTheImportWhole) {
    TempDir dir;
    const auto path = dir / "records.db";
    fillStore(path, {recordOf("https://s.example/a", "/old/a", "2025-03-07 10:00:00+01:00")});
    const auto before = storedRows(path);
    const std::string content = linesOf({recordOf("https://s.example/a", "/new/a", "2025-03-08 10:00:00+01:00"),
                                         recordOf("https://s.example/b", "/new/b", "2025-03-08 10:00:00+01:00")});
    SqliteFile other(path);
    other.exec("BEGIN IMMEDIATE");  // another program's write lock; readers still get in
    // The 200ms given here is the 0.2 s of the message.
    const Imported refused = importInto(path, content, false, 200ms);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->message,
              "the records database " + path.string() + " stayed locked by another program for 0.2 s");
    // A dry run only reads, which that lock allows.
    const Imported dryRun = importInto(path, content, true, 200ms);
    ASSERT_FALSE(dryRun.failure) << dryRun.failure->message;
    // The dry run sees b as new and a as newer than the stored copy, just as a real import would.
    expectCounts(dryRun.counts, 1, 1, 0, 0);
    other.exec("ROLLBACK");
    // Neither run may leave anything behind: b is absent and a still has its old path and time.
    EXPECT_EQ(storedRows(path), before);
}

}  // namespace
}  // namespace varnelo::records_command
