/*
 * Keeps a file open on one descriptor whose O_APPEND flag makes the kernel move to the end as part
 * of each write.
 */
#include <fcntl.h>

#include <cstring>

#include "platform/append_file.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "text/ascii_case.h"

namespace varnelo::platform {

struct AppendFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    UniqueFd fd;
};

// These members are defined here because unique_ptr can delete a Handle only where its type is
// complete.
AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return Failure{text::lowercaseFirst(std::strerror(errno))};
    return AppendFile(std::make_unique<Handle>(fd));
}

// A moved-from AppendFile has no Handle, so it must not be appended to.
bool AppendFile::append(std::string_view data) { return writeAll(handle_->fd.get(), data); }

}  // namespace varnelo::platform
