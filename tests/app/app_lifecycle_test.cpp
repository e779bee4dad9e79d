/*
 * Drives a whole application through launch, server start, restart, failure and shutdown, and
 * judges it from outside: by its log, its settings file, the events sent to the shell, its
 * database schema and the sockets the process holds. ToggleServer answers "Started" before the
 * outcome of the bind is known, so a test waits for the port or for an event before it checks a
 * started server. Port "0" lets the system pick a free port, which waitForPort then reports. The
 * socket count reads /proc and so needs Linux.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "support/raw_http.h"

namespace varnelo::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Listening IPv4 sockets of this process, by inode.
std::size_t listeningSockets() {
    std::set<std::string> ours;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be gone by the time its link is read; the error code then yields an
        // empty target, which fails the prefix test, instead of an exception.
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Cuts the inode out of the brackets: "socket:[12345]" has 14 characters, so 5 are taken
        // from position 8.
        if (target.rfind("socket:[", 0) == 0) ours.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The table's first line holds the column titles.
    std::getline(table, line);
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is LISTEN. The table also lists other processes' sockets, so the inode must be
        // one of ours.
        if (state == "0A" && ours.count(inode)) ++count;
    }
    return count;
}

// Holds a loopback port for the length of a test.
class TakenPort {
public:
    TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The port stays 0, so the kernel picks a free one and getsockname reads it back; a fixed
        // number could already be in use.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~TakenPort() { ::close(fd_); }
    const std::string& port() const { return port_; }

private:
    int fd_;
    std::string port_;
};

std::vector<std::string> schemaOf(const std::string& path) {
    sqlite3* db = nullptr;
    // Read-only and without the create flag, so that looking at a missing database does not make
    // one.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The program's fingerprinter may be writing its tables just then.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master ORDER BY rowid", -1, &statement, nullptr);
    std::vector<std::string> schema;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // Finalized first: sqlite3_close refuses to close a connection that still has a statement
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return schema;
}

using AppLifecycle = AppFixture;

TEST_F(AppLifecycle, FirstLaunchCreatesTheStoreButNoSettingsFile) {
    start();
    const std::string log = readLog();
    const std::string dbPath = (dataDir() / "varnelodesktopserver.db").string();
    const std::regex layout(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d app\.cpp:\d+: \[INFO\] App starting up\.\.\.\n)");
    EXPECT_TRUE(std::regex_search(log, layout)) << log;
    EXPECT_THAT(log, HasSubstr("[INFO] No config found, creating default at: " + configPath().string() + "\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Initializing database at: " + dbPath + "\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Server is disabled in config, waiting for manual start.\n"));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    const auto schema = schemaOf(dbPath);
    // The records' table and its indexes first, as every version makes them;
    // then the fingerprints' tables of their own (7 statements).
    ASSERT_EQ(schema.size(), 4u + 7u);
    // Positions 0 to 3 belong to the records and 4 to 10 to the fingerprints, so a new statement
    // in the first group shifts every later index.
    EXPECT_THAT(schema[0], HasSubstr("CREATE TABLE `download_records`"));
    EXPECT_EQ(schema[1], "CREATE TABLE sqlite_sequence(name,seq)");
    EXPECT_THAT(schema[4], HasSubstr("CREATE TABLE file_fingerprints"));
    EXPECT_THAT(schema[10], HasSubstr("CREATE TABLE fingerprint_meta"));

    const auto config = app_->GetConfig();
    EXPECT_EQ(config.Port, "8899");
    EXPECT_FALSE(config.IsRunning);
    EXPECT_EQ(config.DbPath, dbPath);

    const auto events = shell_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "log");
    EXPECT_EQ(std::get<std::string>(events[0].payload), "App starting up...");

    // The first application is gone before the second opens the same folder; the equal schema
    // shows that a relaunch adds and alters no table.
    app_.reset();
    start();
    EXPECT_EQ(schemaOf(dbPath), schema);
    EXPECT_FALSE(std::filesystem::exists(configPath()));
}

TEST_F(AppLifecycle, TogglesStartStopAndRestart) {
    start();
    EXPECT_EQ(app_->ToggleServer(true, "0"), "Started");
    const auto port = waitForPort();
    EXPECT_THAT(testing::exchange(port, "GET /check?url=x HTTP/1.1\r\n\r\n"),
                HasSubstr(R"({"exists":false,"status":"new"})"));
    EXPECT_THAT(readConfig(), HasSubstr("\"is_running\": true"));

    EXPECT_EQ(app_->ToggleServer(true, "0"), "Started");  // restart
    // Waits at most 10 s (2000 times 5 ms) for the first server's stop line, so that the port
    // asked for next is the second server's.
    for (int i = 0; i < 2000 && readLog().find("HTTP Service stopped") == std::string::npos; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    waitForPort();
    EXPECT_EQ(app_->ToggleServer(false, "0"), "Stopped");
    EXPECT_EQ(listeningSockets(), 0u);
    const std::string log = readLog();
    // Each search starts at the previous hit, so the last one succeeds only if all four lines come
    // in this order; a missing line gives npos, which carries through to the end.
    const auto firstStart = log.find("HTTP Service starting on :0");
    const auto restartStop = log.find("HTTP Service stopped", firstStart);
    const auto secondStart = log.find("HTTP Service starting on :0", restartStop);
    const auto finalStop = log.find("HTTP Service stopped", secondStart);
    EXPECT_NE(finalStop, std::string::npos) << log;
    EXPECT_THAT(readConfig(), HasSubstr("\"is_running\": false"));

    EXPECT_EQ(app_->ToggleServer(false, "0"), "Stopped");  // no server: nothing logged
    EXPECT_EQ(readLog(), log);
}

TEST_F(AppLifecycle, OverlappingTogglesNeverLeaveASecondServer) {
    start();
    std::vector<std::thread> togglers;
    for (int i = 0; i < 16; ++i) {
        // Six of the 16 calls stop (i = 0, 3, 6, 9, 12, 15) and ten start. `i` is captured by
        // value because the loop changes it while the threads run.
        togglers.emplace_back([this, i] { app_->ToggleServer(i % 3 != 0, "0"); });
    }
    for (auto& t : togglers) t.join();
    // The threads finish in no fixed order, so either state may be left; one more stop must bring
    // the count to zero from both.
    EXPECT_EQ(app_->ToggleServer(false, "0"), "Stopped");
    EXPECT_EQ(listeningSockets(), 0u);
    EXPECT_EQ(app_->ToggleServer(true, "0"), "Started");
    EXPECT_EQ(app_->ToggleServer(true, "0"), "Started");
    waitForPort();
    std::this_thread::sleep_for(100ms);  // let an overtaken start bow out
    EXPECT_EQ(listeningSockets(), 1u);
}

TEST_F(AppLifecycle, PortTakenGoesThroughTheFailurePath) {
    TakenPort taken;
    start();
    EXPECT_EQ(app_->ToggleServer(true, taken.port()), "Started");
    // The failed bind is reported after ToggleServer has returned, so the log and settings are
    // read only once this event is in.
    ASSERT_TRUE(shell_.waitFor("status_change"));
    const std::string crashed =
        "HTTP Server crashed: listen tcp 127.0.0.1:" + taken.port() + ": bind: address already in use";
    const std::string log = readLog();
    const auto starting = log.find("[INFO] HTTP Service starting on :" + taken.port() + "\n");
    EXPECT_NE(starting, std::string::npos);
    EXPECT_NE(log.find("[ERROR] " + crashed + "\n", starting), std::string::npos) << log;
    EXPECT_THAT(readConfig(), HasSubstr("\"is_running\": false"));
    EXPECT_THAT(readConfig(), HasSubstr("\"port\": \"" + taken.port() + "\""));
    bool errorEvent = false;
    bool statusEvent = false;
    for (const auto& event : shell_.events()) {
        if (event.name == "log" && std::get<std::string>(event.payload) == "ERROR: " + crashed) errorEvent = true;
        // Overwritten by each status event, so it ends true only if the last one said the server
        // is not running.
        if (event.name == "status_change") statusEvent = !std::get<bool>(event.payload);
    }
    EXPECT_TRUE(errorEvent);
    EXPECT_TRUE(statusEvent);

    app_->ToggleServer(true, "0");
    waitForPort();
    // Only what was logged since the failure: the failed server's stop line must come before the
    // new start.
    const std::string after = readLog().substr(log.size());
    const auto stopped = after.find("HTTP Service stopped");
    EXPECT_NE(stopped, std::string::npos) << after;
    EXPECT_LT(stopped, after.find("HTTP Service starting on :0"));
}

TEST_F(AppLifecycle, StopGivesUpOnASlowRequestWhichStillGetsItsReply) {
    start();
    app_->ToggleServer(true, "0");
    const auto port = waitForPort();

    // Another process-like connection holds the database, so /check waits in
    // the busy timeout.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(app_->GetConfig().DbPath.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testing::Connection slow(port);
    slow.send("GET /check?url=slow HTTP/1.1\r\n\r\n");
    // Gives the request time to reach the locked database; a stop before that would have nothing
    // to wait for.
    std::this_thread::sleep_for(200ms);

    EXPECT_EQ(app_->ToggleServer(false, "0"), "Stopped");
    const std::string log = readLog();
    // The forced shutdown must be logged before the stop line, which shows that the stop ran out
    // of time and still completed.
    const auto forced = log.find("[ERROR] Server forced to shutdown: context deadline exceeded\n");
    EXPECT_NE(forced, std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] HTTP Service stopped\n", forced), std::string::npos);

    // The lock is released only after the stop has been checked; released earlier, the request
    // could finish in time and nothing would be forced.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const std::string reply = slow.readReply();
    EXPECT_THAT(reply, HasSubstr("HTTP/1.1 200 OK"));
    EXPECT_THAT(reply, HasSubstr("Connection: close"));
}

TEST_F(AppLifecycle, LogFallsBackWhenTheFileCannotBeOpened) {
    std::filesystem::create_directories(logPath());  // a folder where the file should be
    ::testing::internal::CaptureStdout();
    // The capture is already running here, because the message is printed during the start.
    start();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Failed to create log file: open " + logPath().string() + ": is a directory\n"));
}

TEST_F(AppLifecycle, LinesAfterShutdownGoToStandardOutputOnly) {
    start();
    app_->shutdown();
    // Read after the shutdown, so that lines logged by the shutdown itself do not count as a
    // difference.
    const std::string before = readLog();
    ::testing::internal::CaptureStdout();
    app_->LogInfo("after {}", "shutdown");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[INFO] after shutdown\n"));
    EXPECT_EQ(readLog(), before);
}

}  // namespace
}  // namespace varnelo::app
