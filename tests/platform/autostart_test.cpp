/*
 * Checks switching the start at login on and off, against a real configuration folder below a
 * temporary home. Switching on has to write the installed desktop entry with a changed launch
 * line, and switching off has to remove it; both return a line to tell the user, or a failure
 * naming the path and the reason. The fixture points XDG_CONFIG_HOME into the temporary home for
 * each test, and the test of the folder rule overrides it together with HOME for each case.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/environment.h"
#include "support/result_text.h"
#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;
using varnelo::testing::failureOf;

constexpr const char* kEntryName = "app.varnelo.DesktopServer.desktop";

// The line told when it worked, "" when it failed.
std::string toldLine(const Result<std::string>& result) { return result ? *result : std::string(); }

std::string contentOf(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

class AutostartTest : public ::testing::Test {
protected:
    // Declared first because xdg and entry are built from it, and members are initialised in the
    // order of their declaration.
    testing::TempDir home;
    testing::ScopedEnvironment xdg{"XDG_CONFIG_HOME", (home / "config").string()};
    fs::path entry = home / "config" / "autostart" / kEntryName;
};

TEST_F(AutostartTest, OnWritesTheInstalledEntryStartedInTheTrayAndOffRemovesIt) {
    std::string installed = contentOf(VARNELO_DESKTOP_ENTRY_FILE);
    const std::string launch = "\nExec=varnelo-desktop-server\n";
    // Stops the test here if the launch line is not in the installed file: find would give npos
    // below, and replace would throw for a position past the end.
    ASSERT_NE(installed.find(launch), std::string::npos);
    // The menu's entry, whose launch asks for no panel; its actions stay.
    installed.replace(installed.find(launch), launch.size(), "\nExec=varnelo-desktop-server --hidden\n");

    auto result = setAutostart(true);
    EXPECT_TRUE(result);
    EXPECT_EQ(toldLine(result), "Varnelo Desktop Server will start at login (wrote " + entry.string() + ")");
    EXPECT_EQ(contentOf(entry), installed);
    // Folders made for the user are private; the entry itself is readable.
    struct stat info {};
    ASSERT_EQ(::stat(entry.parent_path().c_str(), &info), 0);
    // The mask drops the file type from st_mode and keeps the permission bits along with
    // set-user-ID, set-group-ID and sticky, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // A user's edited copy (for instance one a settings tool disabled) is
    // replaced, not kept.
    std::ofstream(entry) << "[Desktop Entry]\nHidden=true\n";
    EXPECT_TRUE(setAutostart(true));
    EXPECT_EQ(contentOf(entry), installed);

    result = setAutostart(false);
    EXPECT_TRUE(result);
    EXPECT_EQ(toldLine(result), "Varnelo Desktop Server will not start at login (removed " + entry.string() + ")");
    EXPECT_FALSE(fs::exists(entry));

    // Switching off twice is still a success; only the line told differs, as there was no entry to
    // remove.
    result = setAutostart(false);
    EXPECT_TRUE(result);
    EXPECT_EQ(toldLine(result), "Varnelo Desktop Server will not start at login (there was no " + entry.string() + ")");
}

TEST_F(AutostartTest, ConfigurationFolderFollowsTheXdgRule) {
    // One setting of the two variables, where nullopt leaves a variable unset. An expected value
    // of nullopt means that no folder can be found and the call has to fail.
    struct Case {
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const std::string root = home.path().string();
    const Case cases[] = {
        {root + "/xdg", root, fs::path(root) / "xdg/autostart" / kEntryName},
        {"relative/xdg", root, fs::path(root) / ".config/autostart" / kEntryName},  // ignored: not absolute
        {std::nullopt, root, fs::path(root) / ".config/autostart" / kEntryName},
        {"relative/xdg", "relative/home", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // Each successful case switches off again before the next one. The second and third cases
    // expect the same path under .config, so an entry left by the one would hide a failure to
    // write in the other.
    for (const auto& c : cases) {
        testing::ScopedEnvironment xdgConfigHome("XDG_CONFIG_HOME", c.xdgConfigHome);
        testing::ScopedEnvironment userHome("HOME", c.home);
        const auto result = setAutostart(true);
        const std::string label = c.xdgConfigHome.value_or("(unset)") + " " + c.home.value_or("(unset)");
        if (c.expected) {
            EXPECT_TRUE(result) << label << ": " << failureOf(result);
            EXPECT_TRUE(fs::is_regular_file(*c.expected)) << label;
            EXPECT_TRUE(setAutostart(false)) << label;
            EXPECT_FALSE(fs::exists(*c.expected)) << label;
        } else {
            EXPECT_FALSE(result) << label;
            EXPECT_EQ(failureOf(result),
                      "cannot find the configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path")
                << label;
            EXPECT_FALSE(setAutostart(false)) << label;
        }
    }
}

TEST_F(AutostartTest, FailuresNameThePathAndTheReason) {
    // The configuration folder is a file: nothing can be written below it,
    // and so nothing is there to remove.
    std::ofstream(home / "config") << "x";
    auto result = setAutostart(true);
    EXPECT_FALSE(result);
    EXPECT_EQ(failureOf(result),
              "cannot create the folder " + (home / "config" / "autostart").string() + ": Not a directory");
    EXPECT_TRUE(setAutostart(false));
    // The file has to go first, since the folders created next need its name.
    fs::remove(home / "config");

    // A folder holding files stands where the entry goes.
    fs::create_directories(entry / "inside");
    result = setAutostart(true);
    EXPECT_FALSE(result);
    EXPECT_EQ(failureOf(result), "cannot write " + entry.string() + ": Is a directory");
    result = setAutostart(false);
    EXPECT_FALSE(result);
    EXPECT_EQ(failureOf(result), "cannot remove " + entry.string() + ": Is a directory");
    // The one thing left in the autostart folder is the folder standing in the entry's place, so
    // the failed write left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varnelo::platform
