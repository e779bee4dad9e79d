#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "result/result.h"
#include "thumbnails/thumbnail_maker.h"

namespace varnelo::thumbnails {

// What varnelo-thumbnailer does alike on every system, around its own
// decoder, priority and way of waiting for input.

struct WorkerSettings {
    // How long the worker waits for a request before it ends.
    std::chrono::seconds idle{30};
};

// The worker's settings from its words (`--idle-seconds N`), or the status
// to end with at once: 0 after --help, 2 after a usage error, which is then
// said on standard error.
std::variant<WorkerSettings, int> readWorkerCommandLine(int argc, char** argv);

// The request lines as the input brings them, in pieces of any size. Each
// whole line is answered in turn; a line grown past `maxLine` without its end
// is answered as a bad request and dropped.
class RequestLines {
public:
    using Maker = std::function<Result<std::string, Refusal>(const std::string& path)>;

    RequestLines(Maker make, std::size_t maxLine) : make_(std::move(make)), maxLine_(maxLine) {}

    // The answers to the lines that `bytes` completes, in their order.
    std::string feed(std::string_view bytes);

private:
    std::string answer(std::string_view line) const;

    Maker make_;
    std::size_t maxLine_;
    std::string pending_;
};

}  // namespace varnelo::thumbnails
