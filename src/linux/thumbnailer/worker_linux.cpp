#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/argument_reader.h"
#include "platform/fd_io.h"
#include "thumbnails/thumbnail_maker.h"
#include "thumbnails/worker_protocol.h"

namespace varnelo::thumbnails {

namespace {

constexpr std::string_view kUsage =
    "Usage: varnelo-thumbnailer [--idle-seconds N]\n"
    "Makes thumbnails for varnelo-desktop-server, which starts it: one request a line on standard input,\n"
    "one answer a line on standard output. Ends when its input ends, or after N seconds without a request\n"
    "(default 30).\n";

constexpr int kDefaultIdleSeconds = 30;
// A request line longer than this is no path (PATH_MAX is 4096, escaped three
// times over at most).
constexpr std::size_t kMaxLine = 16 << 10;

// The least of the processor and, through the idle I/O class, of the disk:
// the user's own work goes first. Either may be refused (a container); the
// thumbnails are then merely made at ordinary priority.
void lowerPriority() {
    (void)::setpriority(PRIO_PROCESS, 0, 19);
    constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS
    constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
    constexpr int kClassShift = 13;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

std::string answer(std::string_view line, const MakerLimits& limits) {
    const auto request = readRequest(line);
    if (!request) return writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "not a request line"));
    auto made = makeThumbnail(request->path, limits);
    if (!made) {
        return writeAnswer(failAnswer(request->id, made.error().reason, std::move(made.error().text)));
    }
    return writeAnswer(okAnswer(request->id, std::move(*made)));
}

}  // namespace

int runThumbnailWorker(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    static constexpr command_line::Option kOptions[] = {{.name = "--idle-seconds", .takesValue = true}};
    command_line::ArgumentReader reader(words, kOptions, command_line::Style::Extended);
    int idleSeconds = kDefaultIdleSeconds;
    while (const auto argument = reader.next()) {
        if (argument->kind == command_line::Argument::Kind::Help) {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (argument->kind != command_line::Argument::Kind::Option) {
            std::fprintf(stderr, "varnelo-thumbnailer: cannot take '%.*s'\n%s", static_cast<int>(argument->word.size()),
                         argument->word.data(), kUsage.data());
            return 2;
        }
        const auto value = argument->value;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), idleSeconds);
        if (error != std::errc{} || end != value.data() + value.size() || idleSeconds <= 0) {
            std::fprintf(stderr, "varnelo-thumbnailer: --idle-seconds takes a number of seconds above 0, not '%.*s'\n",
                         static_cast<int>(value.size()), value.data());
            return 2;
        }
    }

    lowerPriority();
    const MakerLimits limits;
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Whole lines first, each answered before more is read.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string reply = answer(std::string_view(pending).substr(0, newline), limits);
            pending.erase(0, newline + 1);
            if (!platform::writeAll(STDOUT_FILENO, reply)) return 1;
        }
        if (pending.size() > kMaxLine) {
            if (!platform::writeAll(STDOUT_FILENO, writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest,
                                                                          "the line is too long")))) {
                return 1;
            }
            pending.clear();
        }
        pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&input, 1, idleSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0 ? 0 : 1;  // idle long enough, or no input to wait on
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? 0 : 1;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace varnelo::thumbnails
