#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "support/temp_dir.h"

namespace varnelo::platform {
namespace {

std::string contentOf(const std::filesystem::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

// A console cannot be made here (Wine without a display refuses one); the
// whole-program tests run the program on one.
TEST(ConsoleOnWindows, FilesPipesAndDevicesAreNoTerminals) {
    testing::TempDir dir;
    std::FILE* file = _wfopen((dir / "out.txt").c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(isTerminal(file));
    // Bytes as they are, also those that are no UTF-8.
    EXPECT_TRUE(writeText(file, "\xd0\x9a\xd0\xbe\xd1\x82\n\xff\n"));
    std::fclose(file);
    EXPECT_EQ(contentOf(dir / "out.txt"), "\xd0\x9a\xd0\xbe\xd1\x82\n\xff\n");

    // The C runtime takes the NUL device for a terminal; it is none.
    std::FILE* device = _wfopen(L"NUL", L"wb");
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(isTerminal(device));
    std::fclose(device);

    int ends[2] = {-1, -1};
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    std::FILE* pipe = _fdopen(ends[1], "wb");
    EXPECT_FALSE(isTerminal(pipe));
    std::fclose(pipe);
    _close(ends[0]);
}

// Points a standard stream's descriptor at a file of the test's own, in the
// C runtime's text mode, for as long as it lives.
class Redirected {
public:
    Redirected(std::FILE* stream, const std::filesystem::path& file, int flags) : stream_(stream) {
        std::fflush(stream_);
        saved_ = _dup(_fileno(stream_));
        const int opened = _wopen(file.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
        EXPECT_GE(opened, 0);
        _dup2(opened, _fileno(stream_));
        _close(opened);
        _setmode(_fileno(stream_), _O_TEXT);
    }
    ~Redirected() {
        std::fflush(stream_);
        _dup2(saved_, _fileno(stream_));
        _close(saved_);
        std::clearerr(stream_);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    std::FILE* stream_;
    int saved_ = -1;
};

TEST(ConsoleOnWindows, StandardStreamsPassBytesThrough) {
    testing::TempDir dir;
    const std::string lines = "{\"url\":\"a\"}\n{\"url\":\"b\"}\r\n\x1a{\"url\":\"c\"}\n";
    std::ofstream(dir / "in.txt", std::ios::binary) << lines;
    std::string read(lines.size() + 1, '\0');
    {
        const Redirected output(stdout, dir / "out.txt", _O_WRONLY | _O_CREAT | _O_TRUNC);
        const Redirected input(stdin, dir / "in.txt", _O_RDONLY);
        useBinaryStandardStreams();
        // In text mode "\n" would go out as "\r\n", and "\r\n" and Ctrl+Z
        // would not come in as they are.
        std::fputs(lines.c_str(), stdout);
        read.resize(std::fread(read.data(), 1, read.size(), stdin));
    }
    EXPECT_EQ(contentOf(dir / "out.txt"), lines);
    EXPECT_EQ(read, lines);
}

}  // namespace
}  // namespace varnelo::platform
