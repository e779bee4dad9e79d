#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "result/result.h"

namespace varnelo::platform {

// A file that is only ever added to at its end, as a log is. Each append
// lands at the end in one system write, so the lines of concurrent writers,
// other processes' included, never interleave. Others may read, append to,
// rename or delete the file while it is open.
class AppendFile {
public:
    // Opens `path` for appending, creating it when it is missing (mode 0666
    // less the umask where files have modes). Fails with the system's reason.
    static Result<AppendFile> open(const std::string& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    ~AppendFile();

    // Adds all of `data` at the end; false when the system refuses it.
    bool append(std::string_view data);

private:
    struct Handle;
    explicit AppendFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace varnelo::platform
