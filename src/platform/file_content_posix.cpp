#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_content.h"
#include "platform/unique_fd.h"

namespace varnelo::platform {

namespace {

FileIdentity identityFrom(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            S_ISREG(info.st_mode),
            S_ISDIR(info.st_mode)};
}

ContentRefusal refusalOf(int error) {
    return error == ENOENT || error == ENOTDIR ? ContentRefusal::Missing : ContentRefusal::Unreadable;
}

}  // namespace

struct ContentFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    UniqueFd fd;
};

ContentFile::ContentFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ContentFile::ContentFile(ContentFile&&) noexcept = default;
ContentFile& ContentFile::operator=(ContentFile&&) noexcept = default;
ContentFile::~ContentFile() = default;

Result<ContentFile, ContentRefusal> ContentFile::open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return ContentRefusal::Missing;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. A device opens, and is refused by its type below.
    auto handle = std::make_unique<Handle>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (handle->fd.get() < 0) return refusalOf(errno);
    struct stat info {};
    if (::fstat(handle->fd.get(), &info) != 0) return ContentRefusal::Unreadable;
    if (!S_ISREG(info.st_mode)) return ContentRefusal::NotRegular;
    // Reads of a regular file never wait on O_NONBLOCK; clearing it keeps
    // that so on file systems that would honour it.
    (void)::fcntl(handle->fd.get(), F_SETFL, 0);
    (void)::posix_fadvise(handle->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return ContentFile(std::move(handle));
}

Result<FileIdentity, ContentRefusal> ContentFile::identity() const {
    struct stat info {};
    if (::fstat(handle_->fd.get(), &info) != 0) return ContentRefusal::Unreadable;
    return identityFrom(info);
}

Result<std::size_t, ContentRefusal> ContentFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(handle_->fd.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return ContentRefusal::Unreadable;
    }
}

Result<FileIdentity, ContentRefusal> identityOf(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return ContentRefusal::Missing;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return refusalOf(errno);
    return identityFrom(info);
}

void lowerThisThreadPriority() {
    // On Linux both apply to the calling thread alone when given its id.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, thread, 19);
    constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: a thread id names the thread
    constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
    constexpr int kClassShift = 13;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(thread), kClassIdle << kClassShift);
}

}  // namespace varnelo::platform
