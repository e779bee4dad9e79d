// Stands in for varnelo-thumbnailer in the client's tests: it answers each
// request with the requested file itself as the thumbnail, except that a path
// holding "hang" is never answered, "crash" aborts it and "slow" takes 300 ms.
// With VARNELO_STANDIN_LOG set, it appends "start" when it starts and "end"
// when it ends by itself, for the tests to count workers; with
// VARNELO_STANDIN_PID set, it writes its process id there.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "thumbnails/worker_protocol.h"

namespace {

void note(const char* what) {
    const char* log = std::getenv("VARNELO_STANDIN_LOG");
    if (log != nullptr) std::ofstream(log, std::ios::app | std::ios::binary) << what << "\n";
}

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

}  // namespace

int main() {
    using namespace varnelo::thumbnails;
#ifdef _WIN32
    // Lines end in "\n" alone, as the protocol says.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    note("start");
    if (const char* pidFile = std::getenv("VARNELO_STANDIN_PID")) std::ofstream(pidFile) << processId();
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto request = readRequest(line);
        if (!request) {
            std::cout << writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "?")) << std::flush;
            continue;
        }
        if (request->path.find("hang") != std::string::npos) std::this_thread::sleep_for(std::chrono::hours(1));
        if (request->path.find("crash") != std::string::npos) std::abort();
        if (request->path.find("slow") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::cout << writeAnswer(okAnswer(request->id, request->path)) << std::flush;
    }
    note("end");
}
