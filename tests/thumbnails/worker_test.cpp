// varnelo-thumbnailer itself, through the client, on real image files, with
// the shared cache in a temporary folder.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "linux/glib/glib_handles.h"
#include "linux/thumbnailer/thumbnail_cache.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "thumbnail_test_images.h"
#include "thumbnail_test_support.h"
#include "thumbnails/worker_process.h"

namespace varnelo::thumbnails {
namespace {

namespace fs = std::filesystem;
using testing::failureText;
using testing::fetch;
using ::testing::HasSubstr;
using testing::kTwoFrameGif;
using testing::pngHeaderOnly;
using ::testing::StartsWith;
using PixbufPtr = glib::GObjectPtr<GdkPixbuf>;
using namespace std::chrono_literals;

// A file that cannot be opened gives "", which then fails the comparison with a real thumbnail.
std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The colour is written 0xRRGGBBAA: 0x20C040FF is red 0x20, green 0xC0, blue 0x40, fully opaque.
PixbufPtr solid(int width, int height, guint32 rgba) {
    PixbufPtr image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    gdk_pixbuf_fill(image.get(), rgba);
    return image;
}

// Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, and the calling
// test goes on.
void save(GdkPixbuf* image, const fs::path& path, const char* format) {
    GError* failure = nullptr;
    const bool saved = gdk_pixbuf_save(image, path.c_str(), format, &failure, nullptr);
    // Owns the error before the assertion, which may return early.
    const glib::GErrorPtr error(failure);
    ASSERT_TRUE(saved) << format << ": " << (error ? error->message : "");
}

PixbufPtr decodePng(const std::string& png) {
    const glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closing tells the loader that no more bytes come, and fails when they do not make a whole
    // image.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr)) return nullptr;
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns its image and goes at the end of this function; the extra reference keeps
    // the image alive for the caller.
    return PixbufPtr(image ? GDK_PIXBUF(g_object_ref(image)) : nullptr);
}

// The red, green and blue of the pixel in the middle.
std::array<int, 3> middle(GdkPixbuf* image) {
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int x = gdk_pixbuf_get_width(image) / 2;
    const int y = gdk_pixbuf_get_height(image) / 2;
    // Rows may be padded, so the step from one to the next is the rowstride and not width times
    // channels.
    const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    return {p[0], p[1], p[2]};
}

// Allows each channel to be off by 24, since JPEG and WebP may shift colours: for 0x20, which is
// 32, anything from 8 to 56 passes.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > 24) return false;
    }
    return true;
}

// Runs the real worker with the cache moved into a temporary folder. The order of the members
// matters: the cache folder exists before the variable names it, and the client, made last, is
// destroyed first, while both folders are still there.
class WorkerTest : public ::testing::Test {
protected:
    WorkerTest()
        : cacheHome_("XDG_CACHE_HOME", (cache_ / "cache").string()),
          thumbnailer_({.worker = VARNELO_THUMBNAILER, .perFileLimit = 10s, .idleEnd = 10s}) {}

    // Where the thumbnail of `file` belongs: the name comes from the file's URI, so it can be
    // worked out without asking the worker.
    fs::path entryOf(const fs::path& file) const {
        return cache_ / "cache/thumbnails/large" / freedesktop::cacheFileName(freedesktop::fileUri(file.string()));
    }
    // The same name in the folder for files that could not be made into a thumbnail.
    fs::path failEntryOf(const fs::path& file) const {
        return cache_ / "cache/thumbnails/fail/varnelo-desktop-server" /
               freedesktop::cacheFileName(freedesktop::fileUri(file.string()));
    }

    // Whole seconds since 1970 as decimal text, the form that the Thumb::MTime chunk holds.
    static std::string mtimeOf(const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return std::to_string(info.st_mtime);
    }

    varnelo::testing::TempDir images_;
    varnelo::testing::TempDir cache_;
    varnelo::testing::ScopedEnvironment cacheHome_;  // before the worker starts: it inherits it
    Thumbnailer thumbnailer_;
};

TEST_F(WorkerTest, MakesThumbnailsOfEveryFormatIntoTheSharedCache) {
    struct Case {
        const char* name;
        const char* format;  // nullptr: the GIF fixture
        int width, height;
        // The longer side comes down to 256 and the other keeps the proportion, rounded: 800 * 256
        // / 1200 = 170.7 gives 171, and 300 * 256 / 900 = 85.3 gives 85. Images that already fit,
        // such as 100 x 50, are not enlarged.
        int thumbWidth, thumbHeight;
    };
    const guint32 green = 0x20C040FF;
    for (const Case& c : {Case{"photo.jpg", "jpeg", 1200, 800, 256, 171}, Case{"small.png", "png", 100, 50, 100, 50},
                          Case{"tall.png", "png", 300, 900, 85, 256}, Case{"art.webp", "webp", 512, 512, 256, 256},
                          Case{"anim.gif", nullptr, 64, 48, 64, 48}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = images_ / c.name;
        if (c.format != nullptr) {
            save(solid(c.width, c.height, green).get(), file, c.format);
        } else {
            // The fixture's size is given because image data may hold zero bytes, where a text
            // would end.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(kTwoFrameGif), sizeof kTwoFrameGif);
        }
        const auto png = fetch(thumbnailer_, file.string());
        ASSERT_TRUE(png) << failureText(png);
        const PixbufPtr thumbnail = decodePng(*png);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), c.thumbWidth);
        EXPECT_EQ(gdk_pixbuf_get_height(thumbnail.get()), c.thumbHeight);
        // The GIF shows its first frame.
        const std::array<int, 3> expected = c.format ? std::array{0x20, 0xC0, 0x40} : std::array{0xFF, 0, 0};
        EXPECT_TRUE(near(middle(thumbnail.get()), expected));

        // The entry a file manager would look for, with the chunks that tie
        // it to the file, private to the user.
        const fs::path entry = entryOf(file);
        // The client handed over the same bytes that lie in the cache.
        EXPECT_EQ(readAll(entry), *png);
        EXPECT_EQ(freedesktop::pngText(*png, "Thumb::URI"), freedesktop::fileUri(file.string()));
        EXPECT_EQ(freedesktop::pngText(*png, "Thumb::MTime"), mtimeOf(file));
        EXPECT_EQ(freedesktop::pngText(*png, "Thumb::Size"), std::to_string(fs::file_size(file)));
        EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(entry.parent_path()).permissions(), fs::perms::owner_all);
    }
    // Only the entries themselves: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_ / "cache/thumbnails/large"), fs::directory_iterator()), 5);
}

TEST_F(WorkerTest, ReusesAnUpToDateEntryAndReplacesAStaleOne) {
    const fs::path file = images_ / "cat.png";
    save(solid(400, 400, 0xFF0000FF).get(), file, "png");
    const std::string uri = freedesktop::fileUri(file.string());
    const fs::path entry = entryOf(file);
    // No request has been made yet, so the test makes the folder itself.
    fs::create_directories(entry.parent_path());

    // As a file manager left it: 7 x 7 blue, for this file as it is now.
    const auto writeEntry = [&](const std::string& mtime) {
        // The tEXt:: options become text chunks in the PNG. The URI and the time in them are what
        // ties the entry to its file.
        GError* failure = nullptr;
        ASSERT_TRUE(gdk_pixbuf_save(solid(7, 7, 0x0000FFFF).get(), entry.c_str(), "png", &failure, "tEXt::Thumb::URI",
                                    uri.c_str(), "tEXt::Thumb::MTime", mtime.c_str(), nullptr));
    };
    writeEntry(mtimeOf(file));
    // Kept from before the request: equal bytes afterwards mean that the blue entry was handed
    // out, not a new red thumbnail.
    const std::string before = readAll(entry);
    struct stat written {};
    ::stat(entry.c_str(), &written);
    const auto reused = fetch(thumbnailer_, file.string());
    ASSERT_TRUE(reused) << failureText(reused);
    EXPECT_EQ(*reused, before);
    // An entry written beside the old one and renamed over it would have another inode, even with
    // equal bytes.
    struct stat after {};
    ::stat(entry.c_str(), &after);
    EXPECT_EQ(after.st_ino, written.st_ino);  // not rewritten

    // The entry now claims a time one minute before the file's own, so it no longer counts as
    // showing this file.
    writeEntry(std::to_string(std::stoll(mtimeOf(file)) - 60));
    const auto remade = fetch(thumbnailer_, file.string());
    ASSERT_TRUE(remade) << failureText(remade);
    const PixbufPtr thumbnail = decodePng(*remade);
    // 256 and red can only come from the 400 x 400 image; the stale entry was 7 wide and blue.
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 256);
    EXPECT_TRUE(near(middle(thumbnail.get()), {0xFF, 0, 0}));
    EXPECT_EQ(readAll(entry), *remade);
}

TEST_F(WorkerTest, RefusesWhatIsNoImageFileBeforeDecoding) {
    // Opening a FIFO for reading blocks until somebody writes to it, so a worker that opened it
    // without looking first would hang until the time limit.
    ASSERT_EQ(::mkfifo((images_ / "fifo.png").c_str(), 0600), 0);
    fs::create_directory(images_ / "folder.png");
    // The two links point at each other, so following either of them never reaches a file.
    fs::create_symlink(images_ / "loop-b.png", images_ / "loop-a.png");
    fs::create_symlink(images_ / "loop-a.png", images_ / "loop-b.png");
    std::ofstream(images_ / "corrupt.jpg") << "\xFF\xD8\xFF\xE0 this is no JPEG after all";
    // The header alone claims 400,000,000 pixels, four times the limit, and there is no image data
    // behind it: the refusal has to come from the size.
    std::ofstream(images_ / "huge.png", std::ios::binary) << pngHeaderOnly(20000, 20000);
    std::ofstream(images_ / "unreadable.png") << "x";
    // Taken away after writing, as the test itself could not open the file for writing otherwise.
    fs::permissions(images_ / "unreadable.png", fs::perms::none);
    const bool root = ::geteuid() == 0;  // root reads it anyway

    struct Case {
        const char* name;
        const char* failure;
        bool failEntry;  // noted so as not to be tried again until it changes
    };
    // Only files that were looked into and found unusable get a failure entry. Those that are
    // missing, no regular file or in a loop are simply looked at again on the next request.
    for (const Case& c : {
             Case{"fifo.png", "not-regular: not a regular file", false},
             Case{"folder.png", "not-regular: a folder", false},
             Case{"loop-a.png", "unreadable: Too many levels of symbolic links", false},
             Case{"missing.png", "missing: no such file", false},
             Case{"in/no/folder.png", "missing: no such file", false},
             Case{"corrupt.jpg", "undecodable: ", true},
             Case{"huge.png", "too-large: 20000 x 20000 pixels, more than 100000000", true},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path file = images_ / c.name;
        // Only the start is compared, because what follows "undecodable: " is not fixed here.
        EXPECT_THAT(failureText(fetch(thumbnailer_, file.string())), StartsWith(c.failure));
        EXPECT_FALSE(fs::exists(entryOf(file)));
        EXPECT_EQ(fs::exists(failEntryOf(file)), c.failEntry);
        if (c.failEntry) {
            EXPECT_EQ(freedesktop::pngText(readAll(failEntryOf(file)), "Thumb::MTime"), mtimeOf(file));
            // The second request gives another text than the first, which shows that the failure
            // entry answered it and the file was not tried again.
            EXPECT_EQ(failureText(fetch(thumbnailer_, file.string())),
                      "failed-before: could not be made before; the file has not changed");
        }
    }
    if (!root) {
        EXPECT_EQ(failureText(fetch(thumbnailer_, (images_ / "unreadable.png").string())),
                  "unreadable: Permission denied");
    }

    // Fixed, the file is tried again and its failure entry goes.
    const fs::path corrupt = images_ / "corrupt.jpg";
    save(solid(10, 10, 0xFFFFFFFF).get(), corrupt, "jpeg");
    // Times are compared in whole seconds, and the new image may be written within the same second
    // as the corrupt one. Moving it 5 s ahead makes the change certain to show.
    fs::last_write_time(corrupt, fs::last_write_time(corrupt) + 5s);
    EXPECT_TRUE(fetch(thumbnailer_, corrupt.string()));
    EXPECT_FALSE(fs::exists(failEntryOf(corrupt)));
}

TEST_F(WorkerTest, TakesAnyByteOfAPath) {
    // Holds UTF-8, a newline, blanks and a "%41" that is part of the name. Undone once too often,
    // that would turn into "A" and name another file.
    const fs::path file = images_ / "Bilder \xc3\xbc\nzwei %41.png";
    save(solid(30, 20, 0x808080FF).get(), file, "png");
    const auto png = fetch(thumbnailer_, file.string());
    ASSERT_TRUE(png) << failureText(png);
    const auto uri = freedesktop::pngText(*png, "Thumb::URI");
    ASSERT_TRUE(uri);
    // The percent sign is escaped itself, so "%41" in the name stands as "%2541" in the URI.
    EXPECT_THAT(*uri, HasSubstr("/Bilder%20%C3%BC%0Azwei%20%2541.png"));
    EXPECT_EQ(readAll(entryOf(file)), *png);
}

TEST_F(WorkerTest, AnswersBadLinesAndEndsWhenIdle) {
    // Talks to the worker process without the client, so that the test can send lines of its own
    // choosing.
    WorkerProcess worker;
    ASSERT_TRUE(worker.start({VARNELO_THUMBNAILER, "--idle-seconds", "1"}));
    // Both lines go out at once and are answered in order. The first has no id to repeat and gets
    // "-"; the second reads as a request, so its refusal carries the 7.
    ASSERT_TRUE(worker.send("no request\n7 relative/path.png\n"));
    std::string line;
    // One deadline for all three reads; its 5 s must also cover the second of idling before the
    // worker ends.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ASSERT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Line);
    EXPECT_EQ(line, "- fail bad-request not a request line");
    ASSERT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Line);
    EXPECT_EQ(line, "7 fail bad-request the path is not absolute");
    // A second without a request, and it ends by itself.
    EXPECT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Ended);
    // Status 0 tells an orderly end from a crash, which would close the output just the same.
    EXPECT_EQ(worker.reap(1s), "exit status 0");
}

}  // namespace
}  // namespace varnelo::thumbnails
