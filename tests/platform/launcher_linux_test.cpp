#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

// What runs while standard output goes to a file.
std::string capturedStdout(const testing::TempDir& dir, const auto& run) {
    const std::string file = (dir / "stdout").string();
    const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture, STDOUT_FILENO);
    run();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(capture);
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// A C path ends at its first NUL: "<file>\0.jpg" would open <file>, which is
// not what was asked for, so nothing may be started.
TEST(LauncherTest, PathWithNulIsRefusedOnStandardOutput) {
    testing::TempDir dir;
    const std::string existing = (dir / "notes.txt").string();
    std::ofstream(existing) << "text";
    const std::string withNul = existing + std::string("\0.jpg", 5);

    for (const std::string_view action : {"open", "show"}) {
        const auto output = capturedStdout(dir, [&] { makeDesktopLauncher()->runCmd(action, withNul); });
        EXPECT_EQ(output, "Error running command: the path holds a NUL byte\n") << action;
    }
}

}  // namespace
}  // namespace varnelo::platform
