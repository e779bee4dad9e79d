/*
 * Drives a Thumbnailer against a scripted worker program and checks what a caller sees when that
 * worker answers, hangs, crashes, is killed, ends when idle or cannot start. Most tests make files
 * whose names pick the worker's behaviour, request them and compare the answers with the files'
 * bytes or with exact failure texts. Worker processes are counted through a log file that the
 * worker finds by an environment variable, so the variable has to be set before a client starts
 * one. Several tests sleep briefly so that a request reaches the worker before the next step;
 * shorter sleeps could change what they test.
 */
#include "thumbnails/thumbnailer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include "support/environment.h"
#include "support/temp_dir.h"
#include "thumbnail_test_support.h"

namespace varnelo::thumbnails {
namespace {

// Ends the process as the system does when it must, with no say of its own.
bool killProcess(int pid) {
#ifdef _WIN32
    // SYNCHRONIZE is asked for as well because the wait below needs it.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    // TerminateProcess returns before the process has ended, so the wait is what makes true mean
    // that it is gone.
    const bool killed = TerminateProcess(process, 9) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return killed;
#else
    // SIGKILL cannot be caught, so the worker writes no "end" to the log. True here means only
    // that the signal was sent.
    return ::kill(pid, SIGKILL) == 0;
#endif
}

// How the stand-in's abort() ends it.
#ifdef _WIN32
constexpr const char* kAbortEnd = "exit status 3";
#else
// 6 is SIGABRT, which abort() raises.
constexpr const char* kAbortEnd = "killed by signal 6";
#endif

using testing::builtProgram;
using testing::failureText;
using testing::fetch;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The client against the stand-in worker, which answers with the requested
// file itself, hangs or crashes when the path says so, and logs its starts
// and ends.
class ThumbnailerTest : public ::testing::Test {
protected:
    // Uses dir_, which is declared before log_ and so already exists here.
    ThumbnailerTest() : log_("VARNELO_STANDIN_LOG", (dir_ / "workers.log").string()) {}

    // 500 ms leaves room for a "slow" file's 300 ms and is far below the hour that "hang" sleeps.
    // The long idle time keeps a worker from ending by itself in the middle of a test.
    Thumbnailer::Options standIn() const {
        return {.worker = builtProgram(VARNELO_STANDIN), .perFileLimit = 500ms, .idleEnd = 10s};
    }

    // A file the stand-in hands back as its thumbnail.
    std::string image(const std::string& name) const {
        const auto path = dir_ / name;
        // The signature makes the file pass as a PNG, and the name after it lets a test tell whose
        // bytes came back. The stream is a temporary, so the file is written and closed before its
        // path is returned.
        std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" << name;
        return path.string();
    }

    std::string workerLog() const {
        std::ifstream file(dir_ / "workers.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The log once it shows `expected`, or as it is after 5 s.
    std::string workerLogOnce(const std::string& expected) const {
        // 500 rounds of 10 ms make the 5 s. The log is returned even when it never matched, so a
        // failed comparison shows what was there.
        for (int i = 0; i < 500 && workerLog() != expected; ++i) std::this_thread::sleep_for(10ms);
        return workerLog();
    }

    varnelo::testing::TempDir dir_;
    varnelo::testing::ScopedEnvironment log_;
};

TEST_F(ThumbnailerTest, OneWorkerServesRequestsAndEndsWhenIdle) {
    auto options = standIn();
    // Short enough to wait for, but each of the three requests must follow the last within it, or
    // a second worker would start.
    options.idleEnd = 300ms;
    Thumbnailer thumbnailer(options);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        const auto png = fetch(thumbnailer, image(name));
        ASSERT_TRUE(png) << failureText(png);
        EXPECT_THAT(*png, HasSubstr(name));
    }
    // Waiting for "end" also makes sure that the next request finds no worker running.
    EXPECT_EQ(workerLogOnce("start\nend\n"), "start\nend\n");
    // The next request starts a worker again.
    EXPECT_TRUE(fetch(thumbnailer, image("d.png")));
    EXPECT_EQ(workerLogOnce("start\nend\nstart\nend\n"), "start\nend\nstart\nend\n");
}

// A worker that hangs or crashes costs the request it was working on; the
// next request gets a new worker.
TEST_F(ThumbnailerTest, AHungOrCrashedWorkerCostsOneRequest) {
    struct Case {
        const char* file;
        const char* failure;
    };
    // The crash has no fixed text here because its ending reads differently on each platform; it
    // is put together below.
    for (const Case& c :
         {Case{"hang.png", "no thumbnail within 500 ms; the worker was ended"}, Case{"crash.png", nullptr}}) {
        Thumbnailer thumbnailer(standIn());
        EXPECT_TRUE(fetch(thumbnailer, image("before.png")));
        const auto started = std::chrono::steady_clock::now();
        const std::string failure =
            c.failure ? c.failure : std::string("the thumbnail worker ended (") + kAbortEnd + ")";
        EXPECT_EQ(failureText(fetch(thumbnailer, image(c.file))), failure);
        // The hang should cost its 500 ms limit and little more.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        const auto after = fetch(thumbnailer, image("after.png"));
        ASSERT_TRUE(after) << failureText(after);
        EXPECT_THAT(*after, HasSubstr("after.png"));
    }
}

TEST_F(ThumbnailerTest, AWorkerGoneWhileIdleCostsNoRequest) {
    const varnelo::testing::ScopedEnvironment pidFile("VARNELO_STANDIN_PID", (dir_ / "worker.pid").string());
    Thumbnailer thumbnailer(standIn());
    ASSERT_TRUE(fetch(thumbnailer, image("a.png")));
    int pid = 0;
    std::ifstream(dir_ / "worker.pid") >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(killProcess(pid));
    // kill() may return while the process is still going; the pause lets the next request meet a
    // worker that is already gone.
    std::this_thread::sleep_for(100ms);
    const auto next = fetch(thumbnailer, image("b.png"));
    EXPECT_TRUE(next) << failureText(next);
    // Two starts show that a new worker took over, and the missing "end" that the first was
    // killed.
    EXPECT_EQ(workerLog(), "start\nstart\n");
}

TEST_F(ThumbnailerTest, ServesTheNewestFirstAndDropsWhatWasCancelled) {
    Thumbnailer thumbnailer(standIn());
    std::mutex mutex;
    std::vector<std::string> served;
    std::promise<void> lastDone;
    // The name and the flag are copied into the callback, which runs after this call has returned.
    const auto record = [&](std::string name, bool last = false) {
        return [&, name, last](Result<std::string> png) {
            std::lock_guard lock(mutex);
            served.push_back(png ? name : name + " failed");
            if (last) lastDone.set_value();
        };
    };
    // The worker is busy with the first while the others queue up.
    thumbnailer.request(1, image("slow.png"), record("slow"));
    // 100 ms into a job of 300 ms, so the requests below have to wait.
    std::this_thread::sleep_for(100ms);
    // The oldest of the waiting requests comes last when the newest go first, so its callback is
    // the one to end the wait.
    thumbnailer.request(2, image("row2.png"), record("row2", true));
    thumbnailer.request(3, image("row3.png"), record("row3"));
    thumbnailer.request(4, image("row4.png"), record("row4"));
    // Key 3 now stands for two requests, and the one cancel drops both: neither name may show up
    // in the list.
    thumbnailer.request(3, image("row3-again.png"), record("row3 again"));
    thumbnailer.cancel(3);
    ASSERT_EQ(lastDone.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, (std::vector<std::string>{"slow", "row4", "row2"}));
}

TEST_F(ThumbnailerTest, ARequestCancelledWhileItIsMadeIsNotReported) {
    Thumbnailer thumbnailer(standIn());
    std::atomic<bool> reported = false;
    thumbnailer.request(1, image("slow.png"), [&](Result<std::string>) { reported = true; });
    std::this_thread::sleep_for(100ms);
    thumbnailer.cancel(1);
    // This goes under key 2, apart from the cancelled key 1. The worker answers in order, so once
    // this is served the slow file is done too and a wrong report would have had its chance.
    EXPECT_TRUE(fetch(thumbnailer, image("next.png"), 2));
    EXPECT_FALSE(reported);
    EXPECT_EQ(workerLog(), "start\n");  // the same worker went on
}

TEST_F(ThumbnailerTest, RequestsWaitingWhenItGoesFailAtOnce) {
    std::atomic<int> stopped = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        auto options = standIn();
        // Longer than the 3 s checked below, so a pass cannot come from the time limit ending the
        // hung worker.
        options.perFileLimit = 10s;
        Thumbnailer thumbnailer(options);
        for (std::uint64_t key = 1; key <= 3; ++key) {
            thumbnailer.request(key, image("hang.png"), [&](Result<std::string> png) {
                if (failureText(png) == "the thumbnailer was stopped") ++stopped;
            });
        }
        std::this_thread::sleep_for(100ms);
    }
    // Read straight after the client is destroyed: by then the callbacks must have run, for the
    // request in work as well as for the two that waited.
    EXPECT_EQ(stopped, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ThumbnailerTest, AWorkerThatCannotStartFailsTheRequest) {
    auto options = standIn();
    options.worker = (dir_ / "no-such-worker").string();
    Thumbnailer thumbnailer(options);
    EXPECT_THAT(failureText(fetch(thumbnailer, image("a.png"))), StartsWith("cannot start "));
    // A worker that answers with a file that is no PNG fails that request.
    Thumbnailer standIn(this->standIn());
    const auto text = (dir_ / "text.txt").string();
    std::ofstream(text) << "hello";
    EXPECT_EQ(failureText(fetch(standIn, text)), "cannot read the thumbnail " + text);
}

}  // namespace
}  // namespace varnelo::thumbnails
