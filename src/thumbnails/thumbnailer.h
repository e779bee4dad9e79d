#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/helper_program.h"
#include "result/result.h"
#include "thumbnails/worker_process.h"

namespace varnelo::thumbnails {

// Thumbnails of saved images for the download history, made by a worker
// process (varnelo-thumbnailer) so that no image decoder runs in the program
// and a file that crashes one costs that one thumbnail. At most one worker
// runs: started by the first request, ended after a while without one. The
// newest request is served first (the screenful the user looks at now); a
// request not yet handed to the worker can be cancelled (rows scrolled past).
// A file that takes the worker longer than the limit gets the worker killed
// and fails; the next request starts a new worker.
//
// Thread-safe. Every request that is not cancelled gets its `done` called
// exactly once, on the Thumbnailer's own thread, never inside request() or
// cancel(); requests still waiting when it goes fail then.
class Thumbnailer {
public:
    struct Options {
        std::string worker = platform::helperProgram("varnelo-thumbnailer");
        // How long the worker may take for one file.
        std::chrono::milliseconds perFileLimit{2000};
        // How long the worker is kept without a request.
        std::chrono::milliseconds idleEnd{10000};
    };

    // The PNG file's bytes, or why there is none.
    using Done = std::function<void(Result<std::string> png)>;

    explicit Thumbnailer(Options options);
    Thumbnailer() : Thumbnailer(Options{}) {}
    ~Thumbnailer();
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    // A thumbnail of the image at the absolute `path`, under a key of the
    // caller's (a record id). Several requests may share a key.
    void request(std::uint64_t key, std::string path, Done done);
    // Drops the requests under `key` that the worker has not been given yet;
    // one it is working on runs to its end, unreported. Their `done` is never
    // called.
    void cancel(std::uint64_t key);

private:
    struct Pending {
        std::uint64_t key;
        std::string path;
        Done done;
    };

    void run();
    Result<std::string> serve(const std::string& path);
    std::vector<std::string> workerCommand() const;

    const Options options_;
    WorkerProcess worker_;  // only the thread below uses it, but for interrupt()
    std::uint64_t nextRequestId_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Pending> queue_;              // newest last
    std::optional<std::uint64_t> workingOn_;  // the key the worker has now
    bool workCancelled_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace varnelo::thumbnails
