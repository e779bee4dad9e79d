/*
 * Checks how the history window's size is read from JSON text, kept in a file and read back, and
 * which command-line words ask for which request. The parsing cases work on text alone, while the
 * file test takes one path through absent, written and broken states in turn. Both tables use an
 * empty optional for input that must be refused.
 */
#include "desktop/window_sizes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/command_line.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::desktop {
namespace {

// Both limits are inclusive: widths run from 480 to 16384 and heights from 360 to 16384. So 480 by
// 360 is taken, while 479 by 700, 900 by 359 and 16385 by 700 give nothing. One bad side rejects
// the whole size; it is not clamped.
TEST(WindowSizes, TheKeptSizeIsTakenOnlyWhereAWindowCanHaveIt) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<WindowSize> size;
    };
    for (const Case& c : {
             Case{"as written", R"({"history":{"width":1200,"height":700}})", WindowSize{1200, 700}},
             Case{"with other members", R"({"panel":1,"history":{"height":400,"width":500,"x":3}})",
                  WindowSize{500, 400}},
             Case{"the smallest", R"({"history":{"width":480,"height":360}})", WindowSize{480, 360}},
             Case{"the largest", R"({"history":{"width":16384,"height":16384}})", WindowSize{16384, 16384}},
             Case{"narrower than the page", R"({"history":{"width":479,"height":700}})", std::nullopt},
             Case{"lower than the page", R"({"history":{"width":900,"height":359}})", std::nullopt},
             Case{"larger than any screen", R"({"history":{"width":16385,"height":700}})", std::nullopt},
             Case{"negative", R"({"history":{"width":-960,"height":680}})", std::nullopt},
             Case{"a fraction", R"({"history":{"width":960.5,"height":680}})", std::nullopt},
             Case{"a text", R"({"history":{"width":"960","height":680}})", std::nullopt},
             Case{"a side missing", R"({"history":{"width":960}})", std::nullopt},
             Case{"no history", R"({"panel":{"width":960,"height":680}})", std::nullopt},
             Case{"not an object", R"([960,680])", std::nullopt},
             Case{"cut short", R"({"history":{"width":960,"hei)", std::nullopt},
             Case{"empty", "", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // Compares two optionals, so a refused case fails if any size comes back, and an accepted
        // one must match on both sides.
        EXPECT_EQ(historySizeFrom(c.text), c.size);
    }
}

// The steps share one file and depend on their order: the first read needs it absent, and the last
// one needs it overwritten.
TEST(WindowSizes, AKeptSizeIsTheNextOpeningsAndAnythingElseOpensAtTheDefault) {
    const varnelo::testing::TempDir folder;
    const std::string path = varnelo::testing::utf8(folder / "window.json");

    EXPECT_EQ(openingHistorySize(path), kHistoryDefaultSize) << "no file yet";
    ASSERT_TRUE(keepHistorySize(path, {1100, 720}));
    EXPECT_EQ(openingHistorySize(path), (WindowSize{1100, 720}));
    // Pins the exact text, with width before height and a closing newline, although the reader
    // accepts the members in either order.
    EXPECT_EQ(historySizeText({1100, 720}), "{\"history\":{\"width\":1100,\"height\":720}}\n");
    // The temporary stream truncates the file and closes at the end of the statement, so the
    // broken text is on disk before the next read.
    std::ofstream(path) << "{\"history\":";
    EXPECT_EQ(openingHistorySize(path), kHistoryDefaultSize) << "a broken file";

    // The folder "gone" was never created, so the write must fail and say so; the parent folder is
    // not made on the way.
    const auto missing = keepHistorySize(varnelo::testing::utf8(folder / "gone" / "window.json"), {1100, 720});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("cannot write "), std::string::npos) << missing.error().message;
}

// An option counts only when it is exact and alone: --history with --hidden, --history=yes and a
// bare history are usage errors, while no words at all means Run.
TEST(DesktopCommandLine, HistoryIsOneMoreRequestAlone) {
    struct Case {
        std::vector<std::string> words;
        std::optional<Request> request;  // nothing: a usage error
    };
    for (const Case& c : {
             Case{{}, Request::Run},
             Case{{"--history"}, Request::History},
             Case{{"--hidden"}, Request::RunHidden},
             Case{{"--history", "--hidden"}, std::nullopt},
             Case{{"--history=yes"}, std::nullopt},
             Case{{"history"}, std::nullopt},
         }) {
        // The views point into c.words, which lives through the whole iteration.
        const std::vector<std::string_view> words(c.words.begin(), c.words.end());
        const auto parsed = requestOf(words);
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.back());
        // Settles first whether both sides hold a request, so the dereferences below happen only
        // when both do. For a usage error, this is the whole check.
        ASSERT_EQ(parsed.has_value(), c.request.has_value()) << (parsed ? "" : parsed.error().message);
        if (c.request) {
            EXPECT_EQ(*parsed, *c.request);
        }
    }
    // The spaces on both sides make sure the option has an entry of its own in the usage text, not
    // just a mention inside a longer word.
    EXPECT_NE(std::string(kUsage).find("  --history "), std::string::npos);
}

}  // namespace
}  // namespace varnelo::desktop
