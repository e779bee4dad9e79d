/*
 * Exercises the JSON calls on top of a history: a request goes in as text with id, name and args,
 * and the answer comes back as text with a result or an error. The fixture writes two records,
 * opens the history on their store and builds the API with a launcher that only notes what it is
 * asked, so no program starts. Most checks go through call and errorOf, which build the request
 * and parse the reply. The search for moved files is an optional constructor argument; without it,
 * starting a search or asking for its progress is answered with an error.
 */
#include "history/history_api.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <thread>

#include <fstream>

#include "history/history_fixture.h"
#include "history/moved_files.h"
#include "platform/launcher.h"

namespace varnelo::history {
namespace {

namespace bj = boost::json;

// Stands in for the desktop: remembers what would have been started, and
// fails when told to.
class FakeLauncher : public platform::Launcher {
public:
    // Drops the result of launch, so the action is noted but a set failure goes unseen by this
    // caller.
    void runCmd(std::string_view action, const std::string& path) override { (void)launch(action, path); }
    Result<void> launch(std::string_view action, const std::string& path) override {
        // Noted before the failure is looked at, so a launch that is told to fail still appears in
        // calls.
        calls.push_back(std::string(action) + " " + path);
        if (failure) return Failure{*failure};
        return {};
    }
    std::vector<std::string> calls;
    // While unset, launches succeed; once set, they fail with this text until it is cleared.
    std::optional<std::string> failure;
};

class HistoryApiTest : public HistoryFixture {
protected:
    void SetUp() override {
        std::ofstream(files_ / "a.jpg") << "x";
        first_ = add("https://img.example.com/a.jpg", testing::utf8(files_ / "a.jpg"), "2025-03-08 10:00:00+01:00");
        // This file is not created, which makes the second record the missing one. Its time is a
        // day after the first record's, so it leads the pages.
        second_ = add("https://cdn.other.org/b.png", testing::utf8(files_ / "gone.png"), "2025-03-09 10:00:00+01:00");
        // Has to come before the API is built: history() dereferences a pointer that is null until
        // open has run.
        open();
        api_ = std::make_unique<HistoryApi>(history(), launcher_);
    }

    // Both parts are pasted in unescaped, so args must already be the text of a whole JSON array.
    // An answer that is not valid JSON makes parse throw, which fails the test.
    bj::value call(const std::string& name, const std::string& args) {
        return bj::parse(api_->answer("{\"id\":7,\"name\":\"" + name + "\",\"args\":" + args + "}"));
    }
    // Empty when the reply has no error member, so a test can tell a success from a refusal by the
    // text alone.
    std::string errorOf(const std::string& name, const std::string& args) {
        const auto reply = call(name, args);
        const auto* error = reply.as_object().if_contains("error");
        return error ? std::string(error->as_string()) : "";
    }

    testing::TempDir files_;
    std::int64_t first_ = 0, second_ = 0;
    FakeLauncher launcher_;
    // Declared last, so it is destroyed before launcher_ and before the history held by the base
    // class.
    std::unique_ptr<HistoryApi> api_;
};

// A query that filters nothing. The nulls are written out because a member left out is not read as
// null: without "site" the query is refused.
constexpr const char* kAll = R"({"text":"","site":null,"since":null,"until":null})";

TEST_F(HistoryApiTest, RejectsArgumentsThatAreNotTheCallsOwn) {
    // A std::string because the table joins it to literals with +, which two character pointers do
    // not allow.
    const std::string all = kAll;
    const struct {
        const char* name;
        std::string args;
        const char* error;
    } cases[] = {
        {"history.Nope", "[]", "Unknown call history.Nope"},
        {"history.Page", "[]", "history.Page takes 3 arguments, not 0"},
        {"history.Page", "[" + all + ",null]", "takes 3 arguments"},
        {"history.Page", "[" + all + ",null,0]", "The limit must be a whole number from 1 to 500"},
        {"history.Page", "[" + all + ",null,501]", "from 1 to 500"},
        {"history.Page", "[" + all + ",null,50.5]", "from 1 to 500"},
        {"history.Page", "[" + all + ",null,\"50\"]", "from 1 to 500"},
        {"history.Page", "[" + all + ",null,-1]", "from 1 to 500"},
        {"history.Page", "[" + all + ",{\"id\":3},10]", "The cursor must be"},
        {"history.Page", "[" + all + ",{\"instant\":\"x\",\"id\":3},10]", "The cursor must be"},
        {"history.Page", "[" + all + ",{\"instant\":null,\"id\":3,\"more\":1},10]", "The cursor must be"},
        {"history.Page", "[" + all + ",[],10]", "The cursor must be"},
        {"history.Page", "[null,null,10]", "The query must be an object"},
        {"history.Page", R"([{"site":null,"since":null,"until":null},null,10])", "\"text\" must be text"},
        {"history.Page", R"([{"text":5,"site":null,"since":null,"until":null},null,10])", "\"text\" must be text"},
        {"history.Page", R"([{"text":"","since":null,"until":null},null,10])", "The query has no \"site\""},
        {"history.Page", R"([{"text":"","site":"a/b","since":null,"until":null},null,10])", "Not a site: a/b"},
        {"history.Page", R"([{"text":"","site":"example.com:80","since":null,"until":null},null,10])", "Not a site"},
        {"history.Page", R"([{"text":"","site":null,"since":"2025-02-30","until":null},null,10])",
         "\"since\" must be a date YYYY-MM-DD"},
        {"history.Page", R"([{"text":"","site":null,"since":null,"until":"2025-3-1"},null,10])", "\"until\" must"},
        {"history.Page", R"([{"text":"","site":null,"since":null,"until":7},null,10])",
         "\"until\" must be text or null"},
        {"history.Page", R"([{"text":"","site":null,"since":null,"until":null,"x":1},null,10])",
         "unknown member \"x\""},
        {"history.Summary", "[5]", "The query must be an object"},
        {"history.Sites", "[0]", "from 1 to 500"},
        {"history.Check", "[[1,2,\"3\"]]", "The records must be a list of ids"},
        {"history.Check", "[7]", "The records must be a list of ids"},
        {"history.Remove", "[{}]", "The records must be a list of ids"},
        {"history.Undo", "[5]", "The undo must be text"},
        {"history.Undo", "[\"no such token\"]", "It is too late to undo that"},
        {"history.Open", "[\"1\"]", "The record must be an id"},
        {"history.Open", "[123456]", "No such record"},
        {"history.Show", "[]", "takes 1 arguments, not 0"},
        {"history.CountMissing", "[1]", "takes 0 arguments, not 1"},
        {"history.StopFindingMoved", "[1]", "takes 0 arguments, not 1"},
        {"history.FindMoved", "[]", "Moved files cannot be looked for here"},
        {"history.MovedFilesProgress", "[]", "Moved files cannot be looked for here"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf(c.name, c.args);
        if (std::string_view(c.error).empty()) {
            EXPECT_EQ(error, "") << c.name << " " << c.args;
        } else {
            // Part of the message is enough, so a row may give only its telling words, such as
            // "from 1 to 500".
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " " << c.args << " -> " << error;
        }
    }
    std::string many = "[[";
    // Gives the ids 0 to 200, which is 201 of them and one past the limit. The comma goes before
    // each id but the first.
    for (int i = 0; i < 201; ++i) many += (i ? "," : "") + std::to_string(i);
    EXPECT_EQ(errorOf("history.Check", many + "]]"), "At most 200 records at a time");
    // Calls that cannot be read are answered with a null id, even when one could be made out: the
    // last has the id 1, but its args are not a list.
    for (const char* broken : {"", "{", "[]", R"({"id":"1","name":"history.Sites","args":[5]})",
                               R"({"id":1,"name":"history.Sites","args":5})"}) {
        EXPECT_EQ(api_->answer(broken), R"({"id":null,"error":"malformed call"})") << broken;
    }
    // None of the refused calls may have reached the desktop, including the one that opens an
    // unknown record.
    EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(HistoryApiTest, AnswersEachCallInTheProtocolsForm) {
    // A limit of 1 with two records leaves one over, so next holds a cursor instead of null.
    const auto page = call("history.Page", std::string("[") + kAll + ",null,1]");
    EXPECT_EQ(page.at("id"), 7);
    // A reference into page, as entry is below, so page has to stay in a named variable.
    const auto& result = page.at("result").as_object();
    ASSERT_EQ(result.at("entries").as_array().size(), 1u);
    const auto& entry = result.at("entries").as_array()[0].as_object();
    EXPECT_EQ(entry.at("id"), second_);
    EXPECT_EQ(entry.at("site"), "cdn.other.org");
    EXPECT_EQ(entry.at("folder"), bj::value(testing::utf8(files_.path())));
    EXPECT_EQ(entry.at("created_at"), "2025-03-09 10:00:00+01:00");
    // 10:00 at +01:00 is 09:00 UTC, in milliseconds since the epoch.
    EXPECT_EQ(entry.at("instant"), 1741510800000);
    EXPECT_EQ(entry.at("copies"), 0);  // a store without fingerprints
    EXPECT_EQ(result.at("next"), bj::parse(R"({"instant":1741510800000,"id":)" + std::to_string(second_) + "}"));
    // The cursor goes back just as it came. Five entries are asked for but one is left, so this
    // page has no next.
    const auto rest = call("history.Page", std::string("[") + kAll + "," + bj::serialize(result.at("next")) + ",5]");
    EXPECT_EQ(rest.at("result").at("entries").as_array().size(), 1u);
    EXPECT_EQ(rest.at("result").at("next"), nullptr);

    // The site matches whatever its case and takes in subdomains: Example.com finds
    // img.example.com but not cdn.other.org.
    EXPECT_EQ(call("history.Summary", R"([{"text":"","site":"Example.com","since":null,"until":null}])").at("result"),
              bj::parse(R"({"records":1,"sites":1})"));
    EXPECT_EQ(call("history.Sites", "[1]").at("result").as_array().size(), 1u);
    // Both ids are asked about, and only the one whose file is gone comes back.
    EXPECT_EQ(call("history.Check", "[[" + std::to_string(first_) + "," + std::to_string(second_) + "]]").at("result"),
              bj::parse(R"({"missing":[)" + std::to_string(second_) + "]}"));
    EXPECT_EQ(call("history.CountMissing", "[]").at("result"), bj::parse(R"({"count":1})"));

    EXPECT_EQ(call("history.Open", "[" + std::to_string(first_) + "]").at("result"), "opened");
    EXPECT_EQ(call("history.Show", "[" + std::to_string(first_) + "]").at("result"), "shown");
    EXPECT_EQ(launcher_.calls, (std::vector<std::string>{"open " + testing::utf8(files_ / "a.jpg"),
                                                         "show " + testing::utf8(files_ / "a.jpg")}));
    // The launcher has no failure set yet, so this refusal comes from looking for the file, not
    // from starting it.
    EXPECT_EQ(errorOf("history.Open", "[" + std::to_string(second_) + "]"),
              "Could not open the file: the file is no longer there");
    launcher_.failure = "no application knows this type";
    EXPECT_EQ(errorOf("history.Show", "[" + std::to_string(first_) + "]"),
              "Could not show the file: no application knows this type");

    // Done after Open and Show, which need the first record in place.
    const auto removal = call("history.Remove", "[[" + std::to_string(first_) + "]]").at("result");
    EXPECT_EQ(removal.at("removed"), 1);
    const std::string token(removal.at("undo").as_string());
    EXPECT_EQ(call("history.Undo", "[\"" + token + "\"]").at("result"), bj::parse(R"({"restored":1,"kept":0})"));
    // With the first record restored, only the one for gone.png lacks its file. One goes and one
    // stays, which the summary then confirms.
    EXPECT_EQ(call("history.RemoveMissing", "[]").at("result"), bj::parse(R"({"removed":1})"));
    EXPECT_EQ(call("history.Summary", std::string("[") + kAll + "]").at("result"),
              bj::parse(R"({"records":1,"sites":1})"));
}

// The search as the calls see it: what it was asked, and what it answers.
struct FakeMovedFiles final : MovedFilesSearch {
    // Counts refused attempts too. False means a search is already running, which the API turns
    // into an error.
    bool start() override {
        ++starts;
        return !busy;
    }
    // Hands out what the test put in state. Neither start nor stop changes it, so a test sets the
    // phase it wants to see before it makes the call.
    MovedFilesProgress progress() const override { return state; }
    void stop() override { ++stops; }

    bool busy = false;
    int starts = 0;
    int stops = 0;
    MovedFilesProgress state;
};

TEST_F(HistoryApiTest, RunsTheSearchForMovedFilesAndTellsHowItStands) {
    FakeMovedFiles search;
    api_ = std::make_unique<HistoryApi>(history(), launcher_, &search);
    search.state.phase = MovedFilesProgress::Phase::Done;
    search.state.folder = "/media/pics";
    search.state.lookedFor = 6;
    search.state.linked = 3;
    search.state.restored = 1;
    search.state.stillMissing = 2;
    search.state.ambiguous = 1;
    // The whole object is compared, so a member added, dropped or renamed fails here. Those not
    // set above show their defaults, empty text and 0.
    EXPECT_EQ(
        call("history.MovedFilesProgress", "[]").at("result"),
        bj::parse(R"({"phase":"done","folder":"/media/pics","step":"","done":0,"total":0,"lookedFor":6,"linked":3,)"
                  R"("restored":1,"stillMissing":2,"ambiguous":1,"error":""})"));

    // Cleared first, so the counts of the finished search do not carry over into the running one.
    search.state = {};
    search.state.phase = MovedFilesProgress::Phase::Searching;
    search.state.step = "hashing";
    search.state.done = 4;
    search.state.total = 9;
    const auto started = call("history.FindMoved", "[]").at("result");
    EXPECT_EQ(started.at("phase"), "searching");
    EXPECT_EQ(started.at("step"), "hashing");
    EXPECT_EQ(started.at("total"), 9);
    search.busy = true;
    EXPECT_EQ(errorOf("history.FindMoved", "[]"), "Moved files are being looked for already");
    search.state.phase = MovedFilesProgress::Phase::Stopping;
    EXPECT_EQ(call("history.StopFindingMoved", "[]").at("result").at("phase"), "stopping");
    // One start that was accepted and one that was refused while busy.
    EXPECT_EQ(search.starts, 2);
    EXPECT_EQ(search.stops, 1);
}

TEST_F(HistoryApiTest, AnswersCallsFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. The rest is held by reference, which
        // lasts because the threads are joined before the test body ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Odd threads ask for summaries and even ones for pages, 200 calls in all, mixed
                // with direct reads of a path from the same history.
                const auto reply = t % 2 ? call("history.Summary", std::string("[") + kAll + "]")
                                         : call("history.Page", std::string("[") + kAll + ",null,10]");
                if (!reply.as_object().contains("result")) ++wrong;
                if (history().pathOf(first_) != testing::utf8(files_ / "a.jpg")) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace varnelo::history
