#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fd_io.h"
#include "thumbnails/thumbnail_maker.h"
#include "thumbnails/worker_session.h"

namespace varnelo::thumbnails {

namespace {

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

}  // namespace

int runThumbnailWorker(int argc, char** argv) {
    const auto read = readWorkerCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const int idleMilliseconds = static_cast<int>(std::get<WorkerSettings>(read).idle.count() * 1000);

    lowerPriority();
    const MakerLimits limits;
    RequestLines lines([&](const std::string& path) { return makeThumbnail(path, limits); }, kMaxLine);
    char buffer[4096];
    for (;;) {
        pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&input, 1, idleMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0 ? 0 : 1;  // idle long enough, or no input to wait on
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? 0 : 1;
        if (!platform::writeAll(STDOUT_FILENO, lines.feed(std::string_view(buffer, static_cast<std::size_t>(n))))) {
            return 1;
        }
    }
}

}  // namespace varnelo::thumbnails
