/*
 * Hands word lists to parseRecordsArguments and checks what comes back. A success holds a variant,
 * with one type for each command tried here or HelpRequest; a failure holds the message for the
 * user. One test reads the fields of accepted commands, the other goes through a table of
 * refusals.
 */
#include "records_command/records_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelo::records_command {
namespace {

// The vector ends with the call, but its views point at string literals, which last for the whole
// run.
Result<RecordsCommand> parse(std::vector<std::string_view> args) { return parseRecordsArguments(args); }

TEST(RecordsArguments, ReadsEveryOptionOfFindInEitherForm) {
    // Values come both after "=" and as the next word. After the bare "--" a word that starts with
    // dashes is plain text, so "--50%_off" becomes the text to look for. The site is expected in
    // lower case, though given as Img.Example.com.
    const auto parsed = parse({"find", "--site=Img.Example.com", "--since", "2025-02-28", "--until=2025-03-01",
                               "--missing", "--limit", "5", "--json", "--", "--50%_off"});
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto& find = std::get<FindCommand>(*parsed);
    EXPECT_EQ(find.query.text, "--50%_off");
    EXPECT_EQ(find.query.site, "img.example.com");
    EXPECT_EQ(find.query.since, "2025-02-28");
    EXPECT_EQ(find.query.until, "2025-03-01");
    EXPECT_TRUE(find.query.missing);
    EXPECT_EQ(find.query.limit, 5u);
    EXPECT_TRUE(find.json);

    // A lone "-" is taken as the FILE operand, not as an option.
    const auto imported = parse({"import", "--dry-run", "-"});
    ASSERT_TRUE(imported);
    const auto& import = std::get<ImportCommand>(*imported);
    EXPECT_EQ(import.file, "-");
    EXPECT_TRUE(import.dryRun);
    // Help comes before the command's own demands: prune without --missing would otherwise be
    // refused.
    const auto help = parse({"prune", "--help"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(*help));
}

TEST(RecordsArguments, RefusesWhatItCannotTakeAndSaysWhy) {
    // Messages are compared in full, so a new wording needs its row changed too. The two bad dates
    // fail for different reasons: 2025-02-30 has the right form but is no day, and 2025-3-1 is a
    // day in the wrong form. In the relocate rows /a and /a/ are the same folder.
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{}, "a command is needed"},
        {{"list"}, "unknown command 'list'"},
        {{"find", "--size", "3"}, "unknown option '--size' for find"},
        {{"find", "a", "b"}, "unexpected 'b' after find"},
        {{"find", "--limit"}, "--limit needs a value"},
        {{"find", "--limit", "0"}, "--limit needs a whole number above 0, not '0'"},
        {{"find", "--limit=-3"}, "--limit needs a whole number above 0, not '-3'"},
        {{"find", "--limit", "5x"}, "--limit needs a whole number above 0, not '5x'"},
        {{"find", "--since", "2025-02-30"}, "--since needs a date YYYY-MM-DD, not '2025-02-30'"},
        {{"find", "--until", "2025-3-1"}, "--until needs a date YYYY-MM-DD, not '2025-3-1'"},
        {{"find", "--since", "2025-03-02", "--until", "2025-03-01"}, "--since 2025-03-02 is after --until 2025-03-01"},
        {{"find", "--site", "https://example.com/"},
         "--site needs a host name such as example.com, not 'https://example.com/'"},
        {{"find", "--json=yes"}, "--json takes no value"},
        {{"stats", "extra"}, "unexpected 'extra' after stats"},
        {{"export", "a", "b"}, "unexpected 'b' after export"},
        {{"import"}, "import needs a FILE to read"},
        {{"import", "--dry-run"}, "import needs a FILE to read"},
        {{"prune"}, "prune needs --missing: records of missing files are what it removes"},
        {{"prune", "--missing", "--site", "x"}, "unknown option '--site' for prune"},
        {{"relocate", "/a"}, "relocate needs the folder FROM and the folder TO"},
        {{"relocate", "/a", "/b", "/c"}, "unexpected '/c' after relocate"},
        {{"relocate", "/a", ""}, "relocate needs folders, not empty words"},
        {{"relocate", "/a", "/a/"}, "TO '/a/' is FROM '/a' or a folder inside it"},
        {{"relocate", "/a/", "/a/b"}, "TO '/a/b' is FROM '/a/' or a folder inside it"},
        {{"rescan", "--dry-run"}, "rescan needs at least one FOLDER to look through"},
        {{"duplicates", "x"}, "unexpected 'x' after duplicates"},
    };
    for (const auto& [args, message] : cases) {
        const auto parsed = parse(args);
        // ASSERT leaves the test here, before error() is read from a result that has none; the
        // rows after it are then not tried.
        ASSERT_FALSE(parsed) << message;
        EXPECT_EQ(parsed.error().message, message);
    }
}

}  // namespace
}  // namespace varnelo::records_command
