#include "history/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fingerprint/fingerprint_rows.h"
#include "history/history_api.h"
#include "history/history_fixture.h"
#include "platform/launcher.h"
#include "records_command/duplicate_files.h"
#include "records_command/find_records.h"
#include "records_command/records_database.h"
#include "records_command/relocate_records.h"
#include "store/fingerprint_tables.h"

namespace varnelo::history {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::int64_t>;

constexpr const char* kTime = "2025-03-08 10:00:00+01:00";

using HistoryIndex = HistoryFixture;

TEST_F(HistoryIndex, CatchesUpWithWhatAnotherProgramAddedChangedAndRemoved) {
    const auto a = add("https://a.example/1.jpg", "/pics/one.jpg", "2025-03-08 10:00:00+00:00");
    const auto b = add("https://b.example/2.jpg", "/pics/two.jpg", "2025-03-08 11:00:00+00:00");
    const auto c = add("https://c.example/3.jpg", "/pics/three.jpg", "2025-03-08 12:00:00+00:00");
    open();
    EXPECT_EQ(idsOf({}), (Ids{c, b, a}));
    auto unchanged = history().catchUp();
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->any());

    // The service saves a's URL again: the same id with a new path and time.
    writer().exec(
        "UPDATE download_records SET filename = 'again.jpg', filepath = '/new/again.jpg',"
        " created_at = '2025-03-09 08:00:00+00:00' WHERE id = " +
        std::to_string(a));
    writer().exec("DELETE FROM download_records WHERE id = " + std::to_string(b));
    const auto d = add("https://d.example/4.jpg", "/pics/four.jpg", "2025-03-08 13:00:00+00:00");
    auto caught = history().catchUp();
    ASSERT_TRUE(caught) << caught.error().message;
    EXPECT_EQ(caught->added, 1);
    EXPECT_EQ(caught->changed, 1);
    EXPECT_EQ(caught->removed, 1);

    EXPECT_EQ(idsOf({}), (Ids{a, d, c}));
    EXPECT_EQ(idsOf({.text = "again"}), (Ids{a}));
    EXPECT_EQ(idsOf({.text = "one"}), (Ids{}));  // the old name is gone from the text index
    EXPECT_EQ(idsOf({.text = "two"}), (Ids{}));
    auto sites = history().sites(10);
    ASSERT_TRUE(sites);
    std::vector<std::string> names;
    for (const auto& site : *sites) names.push_back(site.site);
    EXPECT_EQ(names, (std::vector<std::string>{"a.example", "c.example", "d.example"}));

    // A record restored under an id below the highest (an older program's undo) is found too.
    writer().exec(
        "INSERT INTO download_records (id, url, url_md5, filename, filepath, created_at)"
        " VALUES (" +
        std::to_string(b) + ", 'https://b.example/2.jpg', 'x', 'two.jpg', '/pics/two.jpg', '" + kTime + "')");
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({.text = "two"}), (Ids{b}));
}

TEST_F(HistoryIndex, CountsTheChangesItSawOrMadeWhoeverCaughtUp) {
    const auto a = add("https://a.example/1.jpg", "/pics/one.jpg", kTime);
    open();
    const auto opened = history().changes();
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), opened);

    // Another program's write, caught up by whichever call comes first: the
    // count is what tells the one that watches for changes.
    add("https://b.example/2.jpg", "/pics/two.jpg", kTime);
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), opened + 1);
    auto again = history().catchUp();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->any());
    EXPECT_EQ(history().changes(), opened + 1);

    // Changes made here count too (the store's own version does not move for them).
    const std::int64_t ids[] = {a};
    auto removal = history().remove(ids);
    ASSERT_TRUE(removal);
    EXPECT_EQ(history().changes(), opened + 2);
    ASSERT_TRUE(history().undo(removal->undo));
    EXPECT_EQ(history().changes(), opened + 3);
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), opened + 3);
    // Neither file exists: both go, one change; then nothing to remove, nothing to tell.
    auto gone = history().removeMissing();
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, 2);
    EXPECT_EQ(history().changes(), opened + 4);
    const std::int64_t unknown[] = {a + 100};
    ASSERT_TRUE(history().remove(unknown));
    auto none = history().removeMissing();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    EXPECT_EQ(history().changes(), opened + 4);
}

// Writes that change no record (the fingerprinter commits once a second while
// it hashes) cost the whole comparison a tenth of the time at most, and the
// duplicate marks a refresh every few seconds; what is owed still comes when
// due, with no write to wake it.
TEST_F(HistoryIndex, WritesThatChangeNoRecordAreComparedAndToldAtAMeasuredPace) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(add("https://x.example/" + std::to_string(i), "/p/f.jpg", kTime));
    // Every reading of the clock is 10 ms on: a comparison takes some time.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    open({.batchRows = 4, .sweepRows = 4, .clock = [&] { return now += 10ms; }});
    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 1000ms);
    ASSERT_TRUE(database);
    ASSERT_TRUE(store::ensureFingerprintTables(database->connection()));
    const auto opened = history().changes();
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), opened) << "tables made, nothing hashed";
    const auto changed = [&](int id, const std::string& name) {
        writer().exec("UPDATE download_records SET filepath = '/p/" + name + "' WHERE id = " + std::to_string(id));
    };

    now += 1s;
    changed(ids[20], "first.jpg");
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({.text = "first"}), (Ids{ids[20]})) << "the whole store compared";

    // At once again: the next part only, the rest owed.
    changed(ids[25], "second.jpg");
    ASSERT_TRUE(history().catchUp());
    EXPECT_TRUE(idsOf({.text = "second"}).empty());
    now += 1s;
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({.text = "second"}), (Ids{ids[25]})) << "owed, and due: compared with no write";

    // Files the service hashed change which records are marked duplicate.
    const auto before = history().changes();
    ASSERT_TRUE(store::noteHashed(database->connection()));
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), before + 1) << "the first told at once";
    ASSERT_TRUE(store::noteHashed(database->connection()));
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), before + 1) << "the next waits for the pause";
    now += 5s;
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), before + 2);
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(history().changes(), before + 2);
}

TEST_F(HistoryIndex, ChangesInPlaceAmongNewRecordsAreFoundByTheRollingComparison) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(add("https://x.example/" + std::to_string(i), "/p/f.jpg", kTime));
    // Small batches and sweeps, so that the comparison takes several catch-ups.
    open({.batchRows = 4, .sweepRows = 8});
    writer().exec("UPDATE download_records SET filepath = '/p/changed.jpg' WHERE id = " + std::to_string(ids[25]));
    int catchUps = 0;
    while (idsOf({.text = "changed"}).empty() && catchUps < 10) {
        add("https://x.example/new" + std::to_string(catchUps), "/p/f.jpg", kTime);
        ASSERT_TRUE(history().catchUp());
        ++catchUps;
    }
    EXPECT_EQ(idsOf({.text = "changed"}), (Ids{ids[25]}));
}

TEST_F(HistoryIndex, IsBuiltForAnOldStoreAndRebuiltForAnotherLayout) {
    const auto a = add("https://a.example/1.jpg", "/pics/one.jpg", kTime);
    open();
    EXPECT_EQ(writer().rows("SELECT value FROM history_meta WHERE key = 'layout'"),
              (std::vector<std::string>{std::to_string(History::kLayoutVersion)}));
    EXPECT_EQ(idsOf({.text = "one"}), (Ids{a}));

    // A later layout's tables, left by a newer version: rebuilt from the records.
    writer().exec("UPDATE history_meta SET value = 99; DELETE FROM history_entries; DELETE FROM history_sites");
    open();
    EXPECT_EQ(idsOf({.text = "one"}), (Ids{a}));
    EXPECT_EQ(writer().rows("SELECT value FROM history_meta"),
              (std::vector<std::string>{std::to_string(History::kLayoutVersion)}));
    EXPECT_EQ(writer().rows("SELECT site, count FROM history_sites"), (std::vector<std::string>{"a.example|1"}));
    // download_records itself is as it was.
    EXPECT_EQ(writer().rows("SELECT id, url, filepath FROM download_records"),
              (std::vector<std::string>{std::to_string(a) + "|https://a.example/1.jpg|/pics/one.jpg"}));
}

TEST_F(HistoryIndex, OrdersByInstantAcrossOffsetsWithUnreadableTimesLast) {
    const auto unreadable1 = add("https://a.example/u1", "/p/u1", "yesterday");
    const auto east = add("https://a.example/east", "/p/east", "2025-03-08 00:30:00+01:00");    // 23:30Z on the 7th
    const auto utc = add("https://a.example/utc", "/p/utc", "2025-03-07 23:45:00+00:00");       // 23:45Z
    const auto west = add("https://a.example/west", "/p/west", "2025-03-07 18:00:00.5-05:00");  // 23:00:00.5Z
    const auto unreadable2 = add("https://a.example/u2", "/p/u2", "");
    const auto tie = add("https://a.example/tie", "/p/tie", "2025-03-07 23:45:00+00:00");
    open();
    EXPECT_EQ(idsOf({}), (Ids{tie, utc, east, west, unreadable2, unreadable1}));
    auto page = history().page({}, std::nullopt, 10);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entries[3].instant, 1741388400500);  // milliseconds since the epoch
    EXPECT_EQ(page->entries[5].instant, std::nullopt);
    EXPECT_EQ(page->entries[2].createdAt, "2025-03-08 00:30:00+01:00");
    EXPECT_EQ(page->entries[2].folder, "/p");
    EXPECT_EQ(page->entries[2].site, "a.example");
    // The local date decides the date filter, not the UTC one.
    EXPECT_EQ(idsOf({.since = "2025-03-08"}), (Ids{east}));
    EXPECT_EQ(idsOf({.until = "2025-03-07"}), (Ids{tie, utc, west}));
}

TEST_F(HistoryIndex, PagesHaveNoGapsOrRepeatsAcrossEqualInstants) {
    Ids all;
    for (int i = 0; i < 23; ++i) {
        const char* time = i % 3 == 0 ? "not a time" : (i % 2 == 0 ? kTime : "2025-03-08 09:00:00+00:00");
        all.push_back(add("https://a.example/" + std::to_string(i), "/p/f" + std::to_string(i), time));
    }
    open();
    const Ids whole = idsOf({}, 500);
    ASSERT_EQ(whole.size(), all.size());
    for (std::size_t size : {1, 2, 5, 7, 22, 23}) EXPECT_EQ(idsOf({}, size), whole) << size;
    for (std::size_t size : {1, 4}) EXPECT_EQ(idsOf({.text = "f1"}, size), idsOf({.text = "f1"})) << size;
}

// The same records through `records find` and through the history.
TEST_F(HistoryIndex, FindsWhatRecordsFindFinds) {
    add("https://img.Example.com/Photos/Sunset.JPG", "/home/u/Pictures/Sunset.JPG", "2025-03-08 00:30:00+01:00");
    add("https://cdn.example.com/a/b.png", "/home/u/Pictures/b.png", "2025-03-07 23:30:00+00:00");
    add("https://example.org/x.gif", "/home/u/Downloads/x.gif", "2025-02-01 12:00:00+00:00");
    add("https://notexample.com/y.jpg", "/data/y.jpg", "2025-01-01 00:00:00-08:00");
    add("https://www.exämple.de/Ünïcode/É.jpg", "/home/u/Bilder/Élan.jpg", "2025-03-08 12:00:00+01:00");
    add("https://k.example/\xe2\x84\xaa"
        "elvin.jpg",
        "/k/\xe2\x84\xaa.jpg", "2025-03-08 12:00:00+01:00");  // Kelvin sign
    add("https://k.example/kelvin.jpg", "/k/kelvin.jpg", "2025-03-08 12:00:00+01:00");
    add("http://[::1]:8080/local.jpg", "/srv/local.jpg", "2024-12-31 23:59:59+00:00");
    add("not a url at all", "C:\\Users\\u\\Pictures\\win.jpg", "garbage");
    add("https://quote.example/say \"hi\".jpg", "/q/100%_sure.jpg", "2025-03-05 08:00:00+00:00");
    // Every trigram of "sunset" and of "ple.com/1", none of them whole: the
    // text index's candidates are confirmed.
    add("https://nse.example/unsun/set.png", "/t/ple.c/om/1.png", "2025-03-05 09:00:00+00:00");
    for (int i = 0; i < 40; ++i) {
        add("https://bulk" + std::to_string(i % 4) + ".example.com/" + std::to_string(i) + ".webp",
            "/bulk/" + std::to_string(i) + ".webp", "2025-03-0" + std::to_string(1 + i % 9) + " 10:00:00+02:00");
    }
    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 5000ms);
    ASSERT_TRUE(database);
    const std::vector<Query> queries = {
        {},
        {.text = "jpg"},
        {.text = "JPG"},
        {.text = "sunset"},
        {.text = "su"},
        {.text = "s"},
        {.text = "example.com"},
        {.text = "pictures/b"},
        {.text = "É"},
        {.text = "é.jpg"},
        {.text = "élan"},
        {.text = "Ünï"},
        {.text = "kelvin"},
        {.text = "\xe2\x84\xaa"
                 "elvin"},
        {.text = "\"hi\""},
        {.text = "100%_"},
        {.text = "\\users\\"},
        {.text = "ple.com/1"},
        {.text = "nothing like this"},
        {.text = "https://bulk1.example.com/1"},  // more trigrams than the index is asked for
        {.text = std::string("sun\0set", 7)},
        {.text = std::string("jp\0", 3)},
        {.site = "example.com"},
        {.site = "bulk1.example.com"},
        {.site = "::1"},
        {.text = "webp", .site = "bulk2.example.com"},
        {.since = "2025-03-08"},
        {.since = "2025-03-02", .until = "2025-03-04"},
        {.until = "2025-01-01"},
        {.text = "jpg", .since = "2025-03-07", .until = "2025-03-08"},
        {.text = "1", .site = "example.com", .since = "2025-03-03"},
    };
    expectAsRecordsFind(*database, queries, 3);
}

// A site's name shares most of its trigrams with every record of a history
// ("sit", ".ex", "exa"): those are not asked of the text index, whose
// candidates from the sparser trigrams are then confirmed by the text rule.
// The decoys hold every sparse trigram of "site7.example" and of "e.com/7"
// (one alone: "m/7"), but not the texts.
TEST_F(HistoryIndex, FindsASiteNameAmongRecordsThatAllShareMostOfItsTrigrams) {
    writer().exec("BEGIN");
    for (int i = 0; i < 1200; ++i) {
        add("https://site" + std::to_string(i) + ".example.com/" + std::to_string(i) + ".jpg",
            "/p/site" + std::to_string(i) + "/" + std::to_string(i) + ".jpg", kTime);
    }
    const std::int64_t decoy = add("https://bite7.exe/site8.example.com/a.jpg", "/p/a.jpg", kTime);
    add("https://elsewhere.org/m/7.jpg", "/p/b.jpg", kTime);
    writer().exec("COMMIT");
    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 5000ms);
    ASSERT_TRUE(database);
    const std::vector<Query> queries = {
        {.text = "site7.example"},     // one record, and the decoy's trigrams
        {.text = "site11"},            // site11, site110 to site119
        {.text = "e7.example.com/7"},  // sparse trigrams beside dense ones
        {.text = "e.com/7"},           // one sparse trigram, and longer than it
        {.text = "example.com"},       // every trigram dense: all are asked for
        {.text = "bite7"},
    };
    expectAsRecordsFind(*database, queries, History::kMaxPageLimit, [&] {
        const auto one = idsOf({.text = "site7.example"});
        EXPECT_EQ(one.size(), 1u);
        EXPECT_EQ(std::count(one.begin(), one.end(), decoy), 0);
    });
}

TEST_F(HistoryIndex, UndoRestoresRemovedRecordsUnlessTheirUrlWasSavedAgain) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    const auto a = add("https://a.example/1.jpg", "/p/1.jpg", kTime);
    const auto b = add("https://a.example/2.jpg", "/p/2.jpg", kTime);
    const auto c = add("https://a.example/3.jpg", "/p/3.jpg", kTime);
    open({.clock = [&] { return now; }});

    auto removal = history().remove(Ids{a, b, 12345});
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->removed, 2);
    EXPECT_EQ(idsOf({}), (Ids{c}));
    EXPECT_EQ(writer().rows("SELECT id FROM download_records"), (std::vector<std::string>{std::to_string(c)}));
    // Meanwhile the extension saves b's URL again: a new record, which stays.
    const auto again = add("https://a.example/2.jpg", "/p/2-again.jpg", "2025-03-09 10:00:00+01:00");
    now += 29s;
    auto restored = history().undo(removal->undo);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(*restored);
    EXPECT_EQ((*restored)->restored, 1);
    EXPECT_EQ((*restored)->kept, 1);
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({}), (Ids{again, c, a}));
    EXPECT_EQ(writer().rows("SELECT site, count FROM history_sites"), (std::vector<std::string>{"a.example|3"}));
    EXPECT_EQ(writer().rows("SELECT filepath FROM download_records WHERE id = " + std::to_string(a)),
              (std::vector<std::string>{"/p/1.jpg"}));
    // Once only, and not after the undo's time.
    auto twice = history().undo(removal->undo);
    ASSERT_TRUE(twice);
    EXPECT_FALSE(*twice);
    auto late = history().remove(Ids{c});
    ASSERT_TRUE(late);
    now += 30s;
    auto expired = history().undo(late->undo);
    ASSERT_TRUE(expired);
    EXPECT_FALSE(*expired);
}

TEST_F(HistoryIndex, TellsMissingFilesAndRemovesOnlyThose) {
    testing::TempDir files;
    const auto present = files / "here.jpg";
    std::ofstream(present) << "x";
    const auto here = add("https://a.example/here", testing::utf8(present), kTime);
    const auto gone = add("https://a.example/gone", testing::utf8(files / "gone.jpg"), kTime);
    open();
    auto checked = history().check(Ids{here, gone, 999});
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, (Ids{gone}));
    auto counted = history().countMissing();
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, 1);
    auto removed = history().removeMissing();
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(idsOf({}), (Ids{here}));
    EXPECT_EQ(history().pathOf(here), testing::utf8(present));
    EXPECT_EQ(history().pathOf(gone), std::nullopt);
}

TEST_F(HistoryIndex, AStoreLockedByAnotherWriterFailsClearlyAfterTheBusyWait) {
    add("https://a.example/1.jpg", "/p/1.jpg", kTime);
    open({.busyTimeout = 300ms});
    testing::SqliteFile locker(path());
    locker.exec("BEGIN EXCLUSIVE; INSERT INTO download_records (url, url_md5) VALUES ('u', 'k')");
    const auto started = std::chrono::steady_clock::now();
    auto page = history().page({}, std::nullopt, 10);
    auto removal = history().remove(Ids{1});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().locked) << page.error().message;
    ASSERT_FALSE(removal);
    EXPECT_TRUE(removal.error().locked);
    EXPECT_LT(waited, 3s);
    // The page is told in words.
    const auto launcher = platform::makeDesktopLauncher();
    EXPECT_EQ(HistoryApi(history(), *launcher).answer(R"({"id":1,"name":"history.Sites","args":[5]})"),
              R"({"id":1,"error":"The download history is busy: another program is writing to it. Try again."})");
    locker.exec("ROLLBACK");
    EXPECT_TRUE(history().page({}, std::nullopt, 10));
}

}  // namespace
}  // namespace varnelo::history

namespace varnelo::history {
namespace {

// The fingerprints' tables beside the records, a record /check drops and
// relocate brings back under its old id: the index follows both.
TEST_F(HistoryIndex, FollowsRecordsDroppedAndRestoredBesideTheFingerprintTables) {
    const auto dir = path().parent_path();
    std::filesystem::create_directories(dir / "old");
    std::ofstream(dir / "old" / "one.jpg") << "1";
    std::ofstream(dir / "old" / "two.jpg") << "2";
    const auto a = add("https://a.example/1.jpg", testing::utf8(dir / "old" / "one.jpg"), kTime);
    const auto b = add("https://b.example/2.jpg", testing::utf8(dir / "old" / "two.jpg"), kTime);
    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 1000ms);
    ASSERT_TRUE(database);
    ASSERT_TRUE(store::ensureFingerprintTables(database->connection()));
    open();
    EXPECT_EQ(idsOf({}), (Ids{b, a}));

    ASSERT_TRUE(store::dropRecord(database->connection(), a, kTime));
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({}), (Ids{b}));

    std::filesystem::rename(dir / "old", dir / "new");
    records_command::Progress progress(nullptr);
    const auto relocated = records_command::relocateRecords(
        *database, {testing::utf8(dir / "old"), testing::utf8(dir / "new"), false, platform::hostPathStyle()},
        progress);
    ASSERT_TRUE(relocated) << relocated.error().message;
    EXPECT_EQ(relocated->written.restored, 1u);
    ASSERT_TRUE(history().catchUp());
    EXPECT_EQ(idsOf({}), (Ids{b, a}));
    EXPECT_EQ(idsOf({.text = "new"}), (Ids{b, a}));
}

// The mark of a record saved more than once counts what `records
// duplicates` counts: records (a hard link to one file is another record of
// it), each fingerprint hashed at its record's current path.
TEST_F(HistoryIndex, CountsCopiesAsRecordsDuplicatesGroupsThem) {
    const auto dir = path().parent_path() / "files";
    std::filesystem::create_directories(dir);
    const auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return testing::utf8(dir / name);
    };
    const auto a = add("https://a.example/1.jpg", file("a.jpg", "same bytes"), kTime);
    const auto b = add("https://b.example/1.jpg", file("b.jpg", "same bytes"), kTime);
    const auto other = add("https://c.example/2.jpg", file("c.jpg", "other bytes"), kTime);
    std::filesystem::create_hard_link(dir / "a.jpg", dir / "linked.jpg");
    const auto linked = add("https://d.example/1.jpg", testing::utf8(dir / "linked.jpg"), kTime);
    // Hashed at a path it has since left: what is there now is not known yet.
    const auto moved = add("https://e.example/1.jpg", file("before.jpg", "same bytes"), kTime);
    // A file the service has only looked at so far.
    const auto pending = add("https://f.example/1.jpg", file("f.jpg", "same bytes"), kTime);

    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 1000ms);
    ASSERT_TRUE(database);
    auto& connection = database->connection();
    open();
    const auto copiesNow = [&] {
        std::map<std::int64_t, std::int64_t> copies;
        auto page = history().page({}, std::nullopt, 50);
        EXPECT_TRUE(page);
        if (page) {
            for (const auto& entry : page->entries) copies[entry.id] = entry.copies;
        }
        return copies;
    };
    // A store without the fingerprints' tables (the service never ran on it).
    for (const auto& [id, copies] : copiesNow()) EXPECT_EQ(copies, 0) << id;

    ASSERT_TRUE(store::ensureFingerprintTables(connection));
    for (const auto id : {a, b, other, linked, moved}) {
        const auto filepath = *history().pathOf(id);
        const auto row = fingerprint::rowOf(fingerprint::fingerprintFile(filepath));
        ASSERT_TRUE(row && row->state == store::FingerprintState::Hashed);
        ASSERT_TRUE(fingerprint::storeFingerprint(connection, static_cast<std::uint64_t>(id), filepath, *row));
    }
    ASSERT_TRUE(fingerprint::storeFingerprint(connection, static_cast<std::uint64_t>(pending),
                                              *history().pathOf(pending),
                                              {10, 0, std::nullopt, store::FingerprintState::Pending}));
    std::filesystem::rename(dir / "before.jpg", dir / "after.jpg");
    writer().exec("UPDATE download_records SET filepath = " + quoted(testing::utf8(dir / "after.jpg")) +
                  " WHERE id = " + std::to_string(moved));
    ASSERT_TRUE(history().catchUp());

    const std::map<std::int64_t, std::int64_t> expected = {{a, 2},     {b, 2},     {linked, 2},
                                                           {other, 0}, {moved, 0}, {pending, 0}};
    EXPECT_EQ(copiesNow(), expected);
    records_command::Progress silent(nullptr);
    const auto groups = records_command::findDuplicates(*database, silent);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    std::map<std::int64_t, std::int64_t> grouped;
    for (const auto& id : {a, b, other, linked, moved, pending}) grouped[id] = 0;
    for (const auto& record : groups->front().records) {
        grouped[static_cast<std::int64_t>(record.ID)] = static_cast<std::int64_t>(groups->front().records.size()) - 1;
    }
    EXPECT_EQ(grouped, expected);
    EXPECT_EQ(groups->front().files, 2u);

    // A record that goes takes its copy along, before the service forgets its fingerprint.
    ASSERT_TRUE(history().remove(std::vector<std::int64_t>{b}));
    const auto after = copiesNow();
    EXPECT_EQ(after.at(a), 1);
    EXPECT_EQ(after.at(linked), 1);
    EXPECT_FALSE(after.contains(b));
}

// One content saved over and over (a site's placeholder image) is counted
// up to the page's limit, not to its end.
TEST_F(HistoryIndex, CountsCopiesOfOneContentOnlyUpToTheMostItSays) {
    writer().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1102)"
        " INSERT INTO download_records (url, url_md5, filename, filepath, created_at)"
        " SELECT 'https://p.example/' || i, 'md5-' || i, i || '.gif', '/p/' || i || '.gif', '2025-03-08 10:00:00+01:00'"
        " FROM n");
    auto database = records_command::RecordsDatabase::open(testing::utf8(path()), 1000ms);
    ASSERT_TRUE(database);
    ASSERT_TRUE(store::ensureFingerprintTables(database->connection()));
    // Two records of one picture; 1,100 of another, past the most counted.
    writer().exec(
        "INSERT INTO file_fingerprints(record_id, filepath, size, mtime_ns, hash, state)"
        " SELECT id, filepath, 42, 0, CASE WHEN id <= 2 THEN zeroblob(16) ELSE x'01' END, 1 FROM download_records");
    open();
    std::map<std::int64_t, std::int64_t> copies;
    std::optional<Cursor> after;
    do {
        auto page = history().page({}, after, History::kMaxPageLimit);
        ASSERT_TRUE(page);
        for (const auto& entry : page->entries) copies[entry.id] = entry.copies;
        after = page->next;
    } while (after);
    ASSERT_EQ(copies.size(), 1102u);
    for (const auto& [id, count] : copies) EXPECT_EQ(count, id <= 2 ? 1 : kMostCopiesCounted) << id;
}

}  // namespace
}  // namespace varnelo::history
