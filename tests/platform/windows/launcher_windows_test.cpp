#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/launcher.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

// The launcher as shipped, with launch_recorder.exe (built beside this test)
// in place of the programs it starts: registered as the application of a
// test extension for "open", and first on PATH as explorer.exe for "show".
// Wine expands %NAME% in paths handed to the shell, which Windows does not,
// so no test path holds a percent sign.

namespace varnelo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Of this process alone: CTest runs the cases of this suite side by side, and
// one's clean-up must not take the association from another's open.
const std::wstring kTag = std::to_wstring(GetCurrentProcessId());
const std::wstring kExtension = L".varnelotest" + kTag;
const std::wstring kProgId = L"Varnelo.TestFile" + kTag;
const std::string kExtensionUtf8 = testing::utf8(fs::path(kExtension));

fs::path besideThisTest(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / name;
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};

void setDefaultValue(const std::wstring& keyPath, const std::wstring& value) {
    HKEY raw = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr),
        ERROR_SUCCESS);
    const std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser> key(raw);
    ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// What the recorder wrote: the arguments of each start, in order.
std::vector<std::vector<std::string>> startsIn(const fs::path& record) {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::vector<std::string>> starts;
    for (std::string line; std::getline(in, line);) {
        if (line == "start") {
            starts.emplace_back();
        } else if (!starts.empty()) {
            starts.back().push_back(line);
        }
    }
    return starts;
}

class WindowsLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::wstring classes = L"Software\\Classes\\";
        setDefaultValue(classes + kExtension, kProgId);
        setDefaultValue(classes + kProgId + L"\\shell\\open\\command",
                        L"\"" + besideThisTest(L"launch_recorder.exe").wstring() + L"\" \"%1\"");
    }
    static void TearDownTestSuite() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + kExtension).c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + kProgId).c_str());
    }

    // Waits (bounded) until the recorder has been started `count` times.
    std::vector<std::vector<std::string>> waitForStarts(std::size_t count) {
        for (int i = 0; i < 400 && startsIn(record_).size() < count; ++i) std::this_thread::sleep_for(50ms);
        return startsIn(record_);
    }

    // Runs the launcher with standard output going to a file; what it printed.
    std::string runCapturingOutput(std::string_view action, const std::string& path) {
        const fs::path capture = temp_ / "stdout.txt";
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        const UniqueHandle file(CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, file.get());
        launcher_->runCmd(action, path);
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        std::ostringstream text;
        text << std::ifstream(capture, std::ios::binary).rdbuf();
        return text.str();
    }

    testing::TempDir temp_;
    fs::path record_ = temp_ / "record.txt";
    testing::ScopedEnvironment recorderOutput_{"VARNELO_RECORDER_OUTPUT", testing::utf8(record_)};
    std::unique_ptr<Launcher> launcher_ = makeDesktopLauncher();
};

TEST_F(WindowsLauncher, OpenHandsTheWholePathToTheAssociatedApplication) {
    const std::string dir = testing::utf8(temp_.path());
    const std::vector<std::string> paths = {
        dir + "\\cat" + kExtensionUtf8, dir + "\\my pictures\\a b & c ^ (d)" + kExtensionUtf8,
        dir + "\\\xd0\x9a\xd0\xbe\xd1\x82 \xe7\x8c\xab \xf0\x9f\x98\x80" + kExtensionUtf8,  // Кот 猫 😀
    };
    for (const auto& path : paths) {
        fs::create_directories(testing::pathFromUtf8(path).parent_path());
        std::ofstream(testing::pathFromUtf8(path)) << "x";
        EXPECT_EQ(runCapturingOutput("open", path), "") << path;
    }
    // The programs run side by side, so they may record in any order.
    std::vector<std::vector<std::string>> expected;
    for (const auto& path : paths) expected.push_back({testing::utf8(besideThisTest(L"launch_recorder.exe")), path});
    auto starts = waitForStarts(paths.size());
    std::sort(starts.begin(), starts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(starts, expected);
}

TEST_F(WindowsLauncher, OpenThatTheShellRefusesIsReportedOnStandardOutput) {
    const std::string path = testing::utf8(temp_ / "no association.varnelo-none");
    std::ofstream(testing::pathFromUtf8(path)) << "x";
    const std::string out = runCapturingOutput("open", path);
    EXPECT_EQ(out.rfind("Error running command: ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    const std::string invalid = runCapturingOutput("open", testing::utf8(temp_.path()) + "\\\xff" + kExtensionUtf8);
    EXPECT_EQ(invalid, "Error running command: the path holds a NUL byte or is not valid UTF-8\n");
}

TEST_F(WindowsLauncher, ShowStartsExplorerFromPathWithSelectAndThePathAsArguments) {
    const fs::path bin = temp_ / "bin";
    fs::create_directory(bin);
    fs::copy_file(besideThisTest(L"launch_recorder.exe"), bin / "explorer.exe");
    const testing::ScopedEnvironment path("PATH",
                                          "relative-folder;\"" + testing::utf8(bin) + "\";C:\\windows\\system32");
    // Paths need not exist for the launcher; quotes cannot be in a Windows
    // name but must still come through the command line whole.
    const std::vector<std::string> paths = {
        "C:\\Pics\\cat.jpg",
        "C:\\My Pics\\a b & c ^ (d).jpg",
        "C:\\dir\\with \"quotes\".jpg",
        "C:\\folder with blank\\",
        "\\\\server\\share\\x\\",
        "C:\\\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\\xe5\x9b\xbe\xe7\x89\x87 \xf0\x9f\x98\x80.jpg",
    };
    for (const auto& shown : paths) EXPECT_EQ(runCapturingOutput("show", shown), "") << shown;
    std::vector<std::vector<std::string>> expected;
    for (const auto& shown : paths) expected.push_back({"explorer", "/select,", shown});
    auto starts = waitForStarts(paths.size());
    std::sort(starts.begin(), starts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(starts, expected);
}

TEST_F(WindowsLauncher, ShowWithoutExplorerOnPathIsReportedAndStartsNothing) {
    // One in the working folder does not count: only absolute folders are searched.
    fs::copy_file(besideThisTest(L"launch_recorder.exe"), temp_ / "explorer.exe");
    const fs::path previous = fs::current_path();
    fs::current_path(temp_.path());
    {
        const testing::ScopedEnvironment path("PATH", ".;C:explorer-folder");
        EXPECT_EQ(runCapturingOutput("show", "C:\\Pics\\cat.jpg"),
                  "Error running command: explorer.exe was not found in the folders of PATH\n");
    }
    fs::current_path(previous);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(startsIn(record_).empty());
}

}  // namespace
}  // namespace varnelo::platform
