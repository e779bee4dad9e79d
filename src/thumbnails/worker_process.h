#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace varnelo::thumbnails {

// The one worker process a Thumbnailer talks to, with its standard input and
// output as a channel of lines; one implementation per system. Used from one
// thread, except interrupt().
class WorkerProcess {
public:
    enum class Read {
        Line,         // a whole line, without its "\n"
        TimedOut,     // none before the deadline
        Ended,        // its output ended: it exited or crashed
        Interrupted,  // interrupt() was called
    };

    WorkerProcess();
    // Kills a worker still running.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    bool running() const;
    // Whether a worker that was running has ended meanwhile (killed by the
    // system, say, while no request was out); it is reaped then.
    bool endedMeanwhile();
    // Starts `argv[0]` with these arguments, no shell, nothing inherited but
    // the channel on its standard input and output and the program's
    // standard error.
    Result<void> start(const std::vector<std::string>& argv);
    // False when the worker no longer reads.
    bool send(std::string_view bytes);
    Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    // Ends its input, which ends the worker, and waits for it up to `grace`;
    // then it is killed.
    void finish(std::chrono::milliseconds grace);
    // Kills it now and waits for its end.
    void kill();
    // After Read::Ended: how it ended ("exit status 0", "killed by signal
    // 11"), once it has (killed after `grace`).
    std::string reap(std::chrono::milliseconds grace);
    // From any thread: the readLine waiting now, or the next one, returns
    // Interrupted.
    void interrupt();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace varnelo::thumbnails
