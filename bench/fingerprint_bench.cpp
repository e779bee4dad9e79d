// Fingerprints every regular file under FOLDER as the service does, and says
// how long it took: the throughput to compare with `cat` of the same files.
//
// Usage: fingerprint_bench FOLDER [--evict]
//   --evict  drops each file from the page cache first (posix_fadvise
//            DONTNEED): a cold read from the disk.
// Prints: FINGERPRINT <files> <bytes> <seconds>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fingerprint/file_fingerprint.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: fingerprint_bench FOLDER [--evict]\n", stderr);
        return 2;
    }
    const bool evict = argc > 2 && std::string(argv[2]) == "--evict";
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    if (evict) {
        for (const auto& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    const auto began = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
        const auto found = varnelo::fingerprint::fingerprintFile(path);
        if (!found || !found->hash) continue;
        bytes += found->size;
        ++files;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::printf("FINGERPRINT %zu %llu %.3f\n", files, static_cast<unsigned long long>(bytes), took.count());
    return files == paths.size() ? 0 : 1;
}
