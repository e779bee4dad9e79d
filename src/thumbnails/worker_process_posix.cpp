/*
 * Runs one child process on the far end of a local socket pair and exchanges lines with it. start
 * spawns the child and keeps its pid and our end in Parts; send and readLine work on that channel;
 * finish, kill, reap and endedMeanwhile collect the child and put Parts back to idle, ready for
 * another start. A failed send or Read::Ended leaves the pid set, so one of those has to follow.
 * interrupt stands apart: it touches just the eventfd that readLine polls beside the channel.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "thumbnails/worker_process.h"

extern char** environ;

namespace varnelo::thumbnails {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads as "exit status 1" and
// 11 as "killed by signal 11".
std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

// The file actions and attributes of posix_spawn, released in any case.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same actions and attributes twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

struct WorkerProcess::Parts {
    // Its counter remembers an interrupt that comes while nobody is polling, so the next readLine
    // still sees it.
    platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // Above 0 exactly while there is a child not yet collected; running() goes by this.
    pid_t pid = -1;
    std::unique_ptr<platform::UniqueFd> channel;  // our end of the worker's standard input and output
    std::string received;                         // read, not yet a whole line

    // Waits for the worker's end up to `grace`, then kills it; its status.
    int waitForEnd(std::chrono::milliseconds grace) {
        int status = 0;
        const auto deadline = Clock::now() + grace;
        for (;;) {
            // Polled, since waitpid has no timeout of its own. With a grace of 0 the child still
            // gets this one check before it is killed.
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) break;
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Once collected, the number may be given to another process, so it must not be signalled
        // or waited for again.
        pid = -1;
        channel.reset();
        received.clear();
        return status;
    }
};

WorkerProcess::WorkerProcess() : parts_(std::make_unique<Parts>()) {}

WorkerProcess::~WorkerProcess() {
    if (running()) kill();
}

bool WorkerProcess::running() const { return parts_->pid > 0; }

bool WorkerProcess::endedMeanwhile() {
    if (!running()) return false;
    int status = 0;
    // A nonblocking check that also collects an ended child, so the state is reset here just as
    // waitForEnd does.
    if (::waitpid(parts_->pid, &status, WNOHANG) != parts_->pid) return false;
    parts_->pid = -1;
    parts_->channel.reset();
    parts_->received.clear();
    return true;
}

Result<void> WorkerProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty()) return Failure{"no worker to start"};
    // A socket pair rather than two pipes: a send to a worker that died
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the
    // program.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return Failure{fmt::format("cannot make the worker's channel: {}", std::strerror(errno))};
    }
    auto ours = std::make_unique<platform::UniqueFd>(ends[0]);
    // Closed in this process when start returns. If it stayed open, our end would never report end
    // of stream after the worker's exit.
    const platform::UniqueFd theirs(ends[1]);

    SpawnSetup setup;
    // The actions run in the order added: both copies must exist before the closing from
    // descriptor 3 up. dup2 leaves close-on-exec off on the copies, so they outlive the exec.
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), STDOUT_FILENO);
    // Whatever else the program holds open stays its own.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The service blocks its stop signals in every thread to wait for them,
    // and a blocked mask survives exec: the worker starts with none blocked
    // and the default action for each.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers lead into argv's strings, which outlive the call; the null marks the end of the
    // list.
    std::vector<char*> words;
    for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence strerror(failed) and not errno.
    const int failed = ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, words.data(), environ);
    if (failed != 0) return Failure{fmt::format("cannot start {}: {}", argv[0], std::strerror(failed))};
    // Parts changes only after a successful spawn. No earlier child may still be running here: its
    // pid would be overwritten and never collected.
    parts_->pid = pid;
    parts_->channel = std::move(ours);
    parts_->received.clear();
    return {};
}

bool WorkerProcess::send(std::string_view bytes) {
    if (!running()) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::send(parts_->channel->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A stream socket may take just part of the bytes; the rest goes out in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

WorkerProcess::Read WorkerProcess::readLine(std::string& line, Clock::time_point deadline) {
    if (!running()) return Read::Ended;
    char buffer[4096];
    for (;;) {
        // Buffered text comes first, before deadline and interrupt: one recv may bring "a\nb\n",
        // and the second call then returns "b" without polling.
        if (const auto newline = parts_->received.find('\n'); newline != std::string::npos) {
            line.assign(parts_->received, 0, newline);
            parts_->received.erase(0, newline + 1);
            return Read::Line;
        }
        // Rounded up, so that 0.3 ms left polls for 1 ms instead of counting as timed out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Read::TimedOut;
        pollfd watched[] = {{.fd = parts_->channel->get(), .events = POLLIN, .revents = 0},
                            {.fd = parts_->wake.get(), .events = POLLIN, .revents = 0}};
        // The cap keeps the value within an int; a later deadline is reached by polling again
        // after ready == 0.
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Read::Ended;
        // Looked at before the channel, so an interrupt wins over waiting data. Reading resets the
        // counter, so several interrupts before it count as one.
        if (watched[1].revents != 0) {
            std::uint64_t count = 0;
            (void)::read(parts_->wake.get(), &count, sizeof count);
            return Read::Interrupted;
        }
        if (ready == 0) continue;
        const ssize_t n = ::recv(parts_->channel->get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the stream; an unfinished last line stays in received until the child is
        // collected.
        if (n <= 0) return Read::Ended;
        parts_->received.append(buffer, static_cast<std::size_t>(n));
    }
}

void WorkerProcess::finish(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::shutdown(parts_->channel->get(), SHUT_WR);
    // Shutting down just the sending side gives the worker its end of input, while the channel
    // stays open until it has ended.
    parts_->waitForEnd(grace);
}

void WorkerProcess::kill() {
    if (!running()) return;
    ::kill(parts_->pid, SIGKILL);
    parts_->waitForEnd(std::chrono::milliseconds(0));
}

std::string WorkerProcess::reap(std::chrono::milliseconds grace) {
    if (!running()) return "not running";
    return describeStatus(parts_->waitForEnd(grace));
}

// Uses nothing but the eventfd, which lives as long as the object; pid and channel belong to the
// other thread and are not read here.
void WorkerProcess::interrupt() {
    const std::uint64_t one = 1;
    (void)::write(parts_->wake.get(), &one, sizeof one);
}

}  // namespace varnelo::thumbnails
