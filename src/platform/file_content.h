#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "result/result.h"

namespace varnelo::platform {

// What a file's content is known by without reading it.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // last modification, nanoseconds since 1970
    std::uint64_t device = 0;  // with `inode`, the file itself, whatever its names
    std::uint64_t inode = 0;
    bool regular = false;  // a regular file; else a folder, a FIFO, a device, ...
    bool directory = false;
};

// Why a file's content was not opened.
enum class ContentRefusal {
    Missing,     // no file at the path
    NotRegular,  // a folder, FIFO, device or socket: never read
    Unreadable,  // denied, or failed otherwise
    Refused,     // a path this program does not touch (on Windows, network and device paths)
};

// A regular file opened for reading its content once, from the start.
class ContentFile {
public:
    // Opens without waiting (a FIFO put in the file's place cannot hold the
    // caller up) and keeps it open only when the opened handle is a regular
    // file.
    static Result<ContentFile, ContentRefusal> open(const std::string& path);

    ContentFile(ContentFile&&) noexcept;
    ContentFile& operator=(ContentFile&&) noexcept;
    ~ContentFile();

    // The identity as the open handle sees it now.
    Result<FileIdentity, ContentRefusal> identity() const;
    // Up to `size` bytes into `buffer`; 0 at the end.
    Result<std::size_t, ContentRefusal> read(char* buffer, std::size_t size);

private:
    struct Handle;
    explicit ContentFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The identity of what `path` names, links followed, without opening its
// content (on Windows a handle without read access is opened for the file's
// index). Missing, unreadable and refused paths give the reason.
Result<FileIdentity, ContentRefusal> identityOf(const std::string& path);

// The calling thread at the lowest processor priority and, where the system
// has one, the idle disk class: the user's work and the service's requests go
// first. Refusal (a container) leaves it as it is.
void lowerThisThreadPriority();

}  // namespace varnelo::platform
