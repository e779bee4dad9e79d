// Thumbnails for a screenful of the download history: 40 JPEGs of about
// 4 MB each, made here, thumbnailed by the real varnelo-thumbnailer through
// the program's client. Cold: an empty thumbnail cache and the images out of
// the page cache (written, flushed and dropped), so they are read from disk.
// Then the same 40 again from the thumbnail cache, once with a new worker
// (its start counted) and once with the worker still running. Targets:
// under 2 s cold, under 100 ms from the cache.
//
// Usage: thumbnail_bench [RUNS]   (default 3; a fresh cache and images each)

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "thumbnails/thumbnailer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnelo::thumbnails::Thumbnailer;

constexpr int kImages = 40;
constexpr int kWidth = 2800;
constexpr int kHeight = 2100;

// A picture with a gradient under fine noise, which JPEG cannot squeeze much:
// about 4 MB at quality 92, like a phone's photograph.
GdkPixbuf* makePicture(unsigned seed) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    std::mt19937 random(seed);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            const unsigned noise = random();
            p[0] = static_cast<guchar>((x * 255 / kWidth + (noise & 0x3F)) & 0xFF);
            p[1] = static_cast<guchar>((y * 255 / kHeight + (noise >> 8 & 0x3F)) & 0xFF);
            p[2] = static_cast<guchar>(((x + y) * 128 / kWidth + (noise >> 16 & 0x3F)) & 0xFF);
        }
    }
    return image;
}

// Out of the page cache, so the cold pass reads from the disk.
void dropFromPageCache(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Pass {
    double ms = 0;
    int failed = 0;
};

// All 40 requested at once, as the page asks for a screenful.
Pass thumbnailAll(Thumbnailer& thumbnailer, const std::vector<std::string>& files) {
    std::vector<std::future<bool>> answers;
    std::vector<std::shared_ptr<std::promise<bool>>> promises;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto promise = std::make_shared<std::promise<bool>>();
        answers.push_back(promise->get_future());
        thumbnailer.request(i, files[i], [promise](varnelo::Result<std::string> png) {
            if (!png) std::fprintf(stderr, "failed: %s\n", png.error().message.c_str());
            promise->set_value(static_cast<bool>(png));
        });
    }
    Pass pass;
    for (auto& answer : answers) pass.failed += answer.get() ? 0 : 1;
    pass.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return pass;
}

// The processor time of the workers that ended so far, in ms.
double workersCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("Load average before: %s",
                [] {
                    char text[64] = "?\n";
                    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
                        if (std::fgets(text, sizeof text, file) == nullptr) text[0] = 0;
                        std::fclose(file);
                    }
                    return std::string(text);
                }()
                    .c_str());
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path work = fs::temp_directory_path() / ("varnelo-thumbnail-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);

    std::vector<double> cold, coldCpu, newWorker, running;
    std::uintmax_t totalBytes = 0;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(work / "cache");
        fs::remove_all(work / "images");
        fs::create_directories(work / "images");
        std::vector<std::string> files;
        totalBytes = 0;
        for (int i = 0; i < kImages; ++i) {
            const fs::path file = work / "images" / ("IMG_" + std::to_string(1000 + i) + ".jpg");
            GdkPixbuf* picture = makePicture(static_cast<unsigned>(run * kImages + i));
            gdk_pixbuf_save(picture, file.c_str(), "jpeg", nullptr, "quality", "92", nullptr);
            g_object_unref(picture);
            totalBytes += fs::file_size(file);
            files.push_back(file.string());
        }
        for (const auto& file : files) dropFromPageCache(file);

        const Thumbnailer::Options options{.worker = VARNELO_THUMBNAILER};
        const double cpuBefore = workersCpuMs();
        {
            Thumbnailer thumbnailer(options);
            const Pass pass = thumbnailAll(thumbnailer, files);
            cold.push_back(pass.ms);
            failures += pass.failed;
        }  // the worker ends and is reaped here
        coldCpu.push_back(workersCpuMs() - cpuBefore);
        Thumbnailer thumbnailer(options);
        Pass pass = thumbnailAll(thumbnailer, files);
        newWorker.push_back(pass.ms);
        failures += pass.failed;
        pass = thumbnailAll(thumbnailer, files);
        running.push_back(pass.ms);
        failures += pass.failed;
        std::printf(
            "run %d: cold %.0f ms (worker CPU %.0f ms), from the cache %.1f ms (new worker), %.1f ms (worker "
            "running)\n",
            run + 1, cold.back(), coldCpu.back(), newWorker.back(), running.back());
    }
    fs::remove_all(work);

    const double coldMs = median(cold);
    const double cachedMs = median(newWorker);
    std::printf("\n%d JPEGs of %.1f MB on average (%d x %d), %d runs, medians:\n\n", kImages,
                static_cast<double>(totalBytes) / kImages / 1e6, kWidth, kHeight, runs);
    std::printf("| Pass | 40 thumbnails, ms | per thumbnail, ms | target |\n|---|---|---|---|\n");
    std::printf("| cold (no thumbnail, images read from disk) | %.0f | %.1f | < 2000: %s |\n", coldMs, coldMs / kImages,
                coldMs < 2000 ? "met" : "MISSED");
    std::printf("| cold, the worker's processor time | %.0f | %.1f | |\n", median(coldCpu), median(coldCpu) / kImages);
    std::printf("| from the cache, new worker | %.1f | %.2f | < 100: %s |\n", cachedMs, cachedMs / kImages,
                cachedMs < 100 ? "met" : "MISSED");
    std::printf("| from the cache, worker running | %.1f | %.2f | |\n", median(running), median(running) / kImages);
    if (failures > 0) std::printf("\n%d thumbnails failed\n", failures);
    return failures == 0 && coldMs < 2000 && cachedMs < 100 ? 0 : 1;
}
