#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "linux/glib/glib_handles.h"
#include "linux/thumbnailer/thumbnail_cache.h"
#include "platform/fd_io.h"
#include "platform/file_read.h"
#include "platform/private_directories.h"
#include "platform/unique_fd.h"
#include "thumbnails/thumbnail_maker.h"

namespace varnelo::thumbnails {

namespace {

using freedesktop::cacheFileName;
using freedesktop::fileUri;
using freedesktop::showsFile;

// A cache entry larger than this is no thumbnail of ours or a file manager's.
constexpr std::size_t kMaxCacheEntryBytes = 16 << 20;
constexpr std::size_t kReadChunk = 256 << 10;

Refusal refuse(FailReason reason, std::string text) { return Refusal{reason, std::move(text)}; }

// Non-blocking: a FIFO in the file's place opens at once and is refused by
// checkOpened instead of waiting for a writer. No controlling terminal from a
// terminal device either.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What the opened file is, from the descriptor, so that what was checked is
// what is decoded: its status when it is a regular file.
Result<struct stat, Refusal> checkOpened(int fd, int openError) {
    if (fd < 0) {
        if (openError == ENOENT || openError == ENOTDIR) return refuse(FailReason::Missing, "no such file");
        if (openError == EISDIR) return refuse(FailReason::NotRegular, "a folder");
        return refuse(FailReason::Unreadable, std::strerror(openError));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(FailReason::Unreadable, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return refuse(FailReason::NotRegular, "a folder");
    if (!S_ISREG(info.st_mode)) return refuse(FailReason::NotRegular, "not a regular file");
    // A regular file never blocks; reads are ordinary from here on.
    ::fcntl(fd, F_SETFL, 0);
    return info;
}

struct SizeCheck {
    std::uint64_t maxPixels = 0;
    int width = 0;
    int height = 0;
    bool refused = false;
};

// The image's size is known from its header before a pixel is decoded: too
// many pixels and the loader is asked for a size of 0 x 0, which every loader
// takes as a failure before it allocates anything (as GdkPixbuf's own
// file-information call does). Otherwise the loader is asked for the
// thumbnail's size, which the JPEG loader decodes at directly, at a fraction
// of the work.
void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > check->maxPixels) {
        check->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int longer = std::max(width, height);
    if (longer <= kThumbnailSize) return;
    const double scale = static_cast<double>(kThumbnailSize) / longer;
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                               std::max(1, static_cast<int>(std::lround(height * scale))));
}

using PixbufPtr = glib::GObjectPtr<GdkPixbuf>;

Result<PixbufPtr, Refusal> decode(int fd, const MakerLimits& limits) {
    const glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    SizeCheck check{.maxPixels = limits.maxPixels};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);

    std::string buffer(kReadChunk, '\0');
    GError* failure = nullptr;
    bool written = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return refuse(FailReason::Unreadable, std::strerror(error));
        }
        if (n == 0) break;
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(buffer.data()),
                                          static_cast<gsize>(n), &failure);
        if (!written || check.refused) break;
    }
    // Closed in every case: a loader left open complains when it goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &failure : nullptr);
    const glib::GErrorPtr error(failure);
    if (check.refused) {
        return refuse(FailReason::TooLarge,
                      fmt::format("{} x {} pixels, more than {}", check.width, check.height, limits.maxPixels));
    }
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the first frame of an animation
    if (!written || !closed || image == nullptr) {
        return refuse(FailReason::Undecodable, error ? error->message : "no image in the file");
    }
    // A photograph is shown the way up its camera recorded.
    PixbufPtr upright(gdk_pixbuf_apply_embedded_orientation(image));
    if (!upright) return refuse(FailReason::Undecodable, "no image in the file");
    // Loaders that cannot scale while decoding (GIF) leave it to here.
    const int width = gdk_pixbuf_get_width(upright.get());
    const int height = gdk_pixbuf_get_height(upright.get());
    const int longer = std::max(width, height);
    if (longer > kThumbnailSize) {
        const double scale = static_cast<double>(kThumbnailSize) / longer;
        upright.reset(gdk_pixbuf_scale_simple(upright.get(), std::max(1, static_cast<int>(std::lround(width * scale))),
                                              std::max(1, static_cast<int>(std::lround(height * scale))),
                                              GDK_INTERP_BILINEAR));
        if (!upright) return refuse(FailReason::Undecodable, "cannot scale the image");
    }
    return upright;
}

// The PNG the standard asks for: the image with the text chunks that tie it
// to the file as it is. zlib's fastest level: at its default a third of a
// thumbnail's time went into squeezing a few kilobytes out of a photograph.
Result<std::string, Refusal> encodeEntry(GdkPixbuf* image, const std::string& uri, const struct stat& info) {
    const std::string mtime = std::to_string(static_cast<long long>(info.st_mtime));
    const std::string size = std::to_string(static_cast<long long>(info.st_size));
    gchar* bytes = nullptr;
    gsize length = 0;
    GError* failure = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(
        image, &bytes, &length, "png", &failure, "tEXt::Thumb::URI", uri.c_str(), "tEXt::Thumb::MTime", mtime.c_str(),
        "tEXt::Thumb::Size", size.c_str(), "tEXt::Software", "varnelo-desktop-server", "compression", "1", nullptr);
    const glib::GErrorPtr error(failure);
    const glib::GCharPtr owned(bytes);
    if (!saved) return refuse(FailReason::CacheFailure, error ? error->message : "cannot encode the PNG");
    return std::string(bytes, length);
}

// Written whole under a temporary name in the same folder, then renamed: a
// file manager reading the cache sees the old entry or the new one, never
// half of one. Mode 0600 and folders 0700, as the standard wants for what
// may show private pictures. No flush to disk: an entry lost in a crash is
// simply made again.
Result<void, Refusal> writeEntry(const std::string& folder, const std::string& name, std::string_view png) {
    if (auto made = platform::createPrivateDirectories(folder); !made) {
        return refuse(FailReason::CacheFailure, fmt::format("cannot make {}: {}", folder, made.error().message()));
    }
    std::string temporary = folder + "/" + name + ".XXXXXX";
    const platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return refuse(FailReason::CacheFailure, fmt::format("cannot write in {}: {}", folder, std::strerror(errno)));
    if (::fchmod(fd.get(), 0600) != 0 || !platform::writeAll(fd.get(), png) ||
        ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return refuse(FailReason::CacheFailure, fmt::format("cannot write {}: {}", name, std::strerror(error)));
    }
    return {};
}

// A failure entry: a PNG of one transparent pixel with the same chunks, so
// the file is not tried again until it changes.
void noteFailure(const std::string& thumbnails, const std::string& name, const std::string& uri,
                 const struct stat& info) {
    const PixbufPtr pixel(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1));
    if (!pixel) return;
    gdk_pixbuf_fill(pixel.get(), 0);
    auto png = encodeEntry(pixel.get(), uri, info);
    // Without the entry the file is merely tried again next time.
    if (png) (void)writeEntry(thumbnails + "/fail/" + std::string(freedesktop::kFailFolderName), name, *png);
}

bool cachedEntryShows(const std::string& entry, const std::string& uri, const struct stat& info) {
    const auto png = platform::readRegularFile(entry, kMaxCacheEntryBytes);
    return png && showsFile(*png, uri, info.st_mtime);
}

}  // namespace

Result<std::string, Refusal> makeThumbnail(const std::string& path, const MakerLimits& limits) {
    if (path.empty() || path[0] != '/') return refuse(FailReason::BadRequest, "the path is not absolute");
    if (path.find('\0') != std::string::npos) return refuse(FailReason::BadRequest, "the path holds a NUL byte");
    const auto thumbnails = freedesktop::thumbnailsFolder();
    if (!thumbnails) return refuse(FailReason::CacheFailure, "neither XDG_CACHE_HOME nor HOME is set");

    const platform::UniqueFd fd(::open(path.c_str(), kOpenFlags));
    const auto info = checkOpened(fd.get(), errno);
    if (!info) return info.error();
    const std::string uri = fileUri(path);
    if (uri.empty()) return refuse(FailReason::BadRequest, "the path has no URI");
    const std::string name = cacheFileName(uri);
    const std::string large = *thumbnails + "/large";
    const std::string entry = large + "/" + name;

    // Made before, by us or a file manager, from the file as it is now.
    if (cachedEntryShows(entry, uri, *info)) return entry;
    const std::string failEntry = *thumbnails + "/fail/" + std::string(freedesktop::kFailFolderName) + "/" + name;
    if (cachedEntryShows(failEntry, uri, *info)) {
        return refuse(FailReason::FailedBefore, "could not be made before; the file has not changed");
    }

    auto image = decode(fd.get(), limits);
    if (!image) {
        noteFailure(*thumbnails, name, uri, *info);
        return image.error();
    }
    auto png = encodeEntry(image->get(), uri, *info);
    if (!png) return png.error();
    if (auto written = writeEntry(large, name, *png); !written) return written.error();
    // An entry of an earlier failure no longer holds.
    ::unlink(failEntry.c_str());
    return entry;
}

}  // namespace varnelo::thumbnails
