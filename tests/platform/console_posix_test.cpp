/*
 * Uses a pseudo-terminal and a temporary file to check that only the first counts as a terminal,
 * and that UTF-8 text reaches it whole.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "platform/console.h"

namespace varnelo::platform {
namespace {

TEST(Console, OnlyATerminalIsOne) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* terminal = fdopen(slave, "w");
    EXPECT_TRUE(isTerminal(terminal));
    EXPECT_TRUE(writeText(terminal, "\xe7\x8c\xab\n"));
    std::fclose(terminal);
    // Zero-filled and longer than the 5 bytes expected, so the text ends in a NUL for
    // EXPECT_STREQ.
    char shown[16] = {};
    // The terminal shows a line end as CR LF.
    EXPECT_EQ(::read(master, shown, sizeof shown), 5);
    EXPECT_STREQ(shown, "\xe7\x8c\xab\r\n");
    ::close(master);

    std::FILE* file = std::tmpfile();
    EXPECT_FALSE(isTerminal(file));
    std::fclose(file);
}

}  // namespace
}  // namespace varnelo::platform
