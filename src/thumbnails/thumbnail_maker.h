#pragma once

#include <cstdint>
#include <string>

#include "result/result.h"
#include "thumbnails/worker_protocol.h"

namespace varnelo::thumbnails {

// What varnelo-thumbnailer does with one request, behind this header so that
// each system decodes with its own library in a folder of its own (Linux:
// src/linux/thumbnailer, GdkPixbuf and the freedesktop.org thumbnail cache
// that file managers share; Windows: src/windows/thumbnailer, WIC and a cache
// of the program's own). Runs in the worker only: a file that crashes a
// decoder ends the worker, never the program.

// The longer side of a thumbnail at most, in pixels (the shared cache's
// "large" size).
inline constexpr int kThumbnailSize = 256;

struct MakerLimits {
    // An image of more pixels is refused from its header, before anything is
    // decoded: its pixels alone would take 400 MB at 100 million.
    std::uint64_t maxPixels = 100'000'000;
    // Windows: the program's own cache is pruned to this, least recently used
    // first. The shared cache on Linux is every file manager's, and not ours
    // to prune.
    std::uint64_t maxCacheBytes = 200ull << 20;
};

struct Refusal {
    FailReason reason;
    std::string text;
};

// The path of a PNG thumbnail of the image at `path` in the cache: found
// there when it is up to date, else decoded and written. Refused with why
// when it cannot be made, or could not be made before and the file has not
// changed since. On Windows the calling thread has COM initialized.
Result<std::string, Refusal> makeThumbnail(const std::string& path, const MakerLimits& limits);

// The worker's whole program: requests from standard input, answers on
// standard output (worker_protocol.h), at the system's lowest priority for
// processor and disk, on one thread. It ends when its input ends, or when no
// request came for the idle time given as `--idle-seconds N`.
int runThumbnailWorker(int argc, char** argv);

}  // namespace varnelo::thumbnails
