#include "records_command/find_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "records_command_fixture.h"
#include "support/temp_dir.h"

namespace varnelo::records_command {
namespace {

using varnelo::testing::TempDir;

class FindRecords : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "kept-files");
        for (const char* name : {"tabby.jpg", "x.jpg", "aXb.gif"}) std::ofstream(dir / "kept-files" / name) << "x";
        const auto kept = [this](const char* name) { return (dir / "kept-files" / name).string(); };
        const auto gone = [this](const char* name) { return (dir / "gone" / name).string(); };
        fillStore(
            path,
            {
                recordOf("https://img.example.com/cats/Tabby_1.jpg", kept("tabby.jpg"), "2025-03-07 14:30:00+01:00"),
                recordOf("https://cdn.img.example.com/dogs/50%_off.png", gone("sale.png"), "2025-03-08 00:30:00+01:00"),
                recordOf("https://notexample.com/cats/x.jpg", kept("x.jpg"), "2025-03-06 23:59:59.999+00:00"),
                recordOf("https://example.com/a_b.gif", gone("a_b.gif"), "2025-10-26 02:30:00+02:00"),
                // Later in fact than the one above, though earlier on the clock face.
                recordOf("https://example.com/c.gif", kept("aXb.gif"), "2025-10-26 02:10:00+01:00"),
                recordOf("data:image/png;base64,AAAA", gone("inline.png"), "not a time"),
            });
    }

    std::vector<std::string> urlsFound(const FindQuery& query) {
        RecordsDatabase database = openDatabase(path);
        Progress progress(nullptr);
        const auto found = findRecords(database, query, progress);
        if (!found) {
            ADD_FAILURE() << found.error().message;
            return {};
        }
        std::vector<std::string> urls;
        for (const auto& record : *found) urls.push_back(record.Url);
        return urls;
    }

    TempDir dir;
    std::filesystem::path path = dir / "records.db";
};

TEST_F(FindRecords, MatchesTheTableOfQueriesNewestFirst) {
    const std::string tabby = "https://img.example.com/cats/Tabby_1.jpg";
    const std::string sale = "https://cdn.img.example.com/dogs/50%_off.png";
    const std::string lookalike = "https://notexample.com/cats/x.jpg";
    const std::string ab = "https://example.com/a_b.gif";
    const std::string c = "https://example.com/c.gif";
    const std::string inline_ = "data:image/png;base64,AAAA";
    const auto since = [](const char* date) { return FindQuery{.since = date}; };
    const auto until = [](const char* date) { return FindQuery{.until = date}; };
    const std::pair<FindQuery, std::vector<std::string>> cases[] = {
        // A time that cannot be read sorts last.
        {{}, {c, ab, sale, tabby, lookalike, inline_}},
        // Each text holds a character the random part of the test's folder cannot.
        {{.text = "/cats/"}, {tabby, lookalike}},
        {{.text = "TABBY_1"}, {tabby}},    // letters of either case
        {{.text = "x.JPG"}, {lookalike}},  // the path (and URL) of the look-alike
        // Wildcards of LIKE are plain characters here.
        {{.text = "%"}, {sale}},
        {{.text = "a_b"}, {ab}},
        {{.text = "_"}, {ab, sale, tabby}},
        {{.text = "kept-files"}, {c, tabby, lookalike}},  // in the path only
        {{.site = "example.com"}, {c, ab, sale, tabby}},
        {{.site = "img.example.com"}, {sale, tabby}},
        {{.site = "cdn.img.example.com"}, {sale}},
        // The local date the record was stored with, not the UTC one (the
        // sale was stored at 00:30 on the 8th, 23:30 UTC on the 7th).
        {since("2025-03-07"), {c, ab, sale, tabby}},
        {until("2025-03-07"), {tabby, lookalike}},
        {{.since = "2025-03-08", .until = "2025-03-08"}, {sale}},
        {{.missing = true}, {ab, sale, inline_}},
        {{.site = "example.com", .missing = true}, {ab, sale}},
        {{.text = ".gif", .missing = true}, {ab}},
        {{.limit = 2}, {c, ab}},
        {{.text = "/cats/", .limit = 1}, {tabby}},
        {{.limit = 10}, {c, ab, sale, tabby, lookalike, inline_}},
        {{.text = "nowhere"}, {}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(urlsFound(query), expected)
            << "text '" << query.text << "' site " << query.site.value_or("-") << " since " << query.since.value_or("-")
            << " until " << query.until.value_or("-") << " missing " << query.missing << " limit "
            << query.limit.value_or(0);
    }
}

}  // namespace
}  // namespace varnelo::records_command
