// varnelo-thumbnailer.exe itself, through the client, on image files that
// WIC's own encoders make here, with the cache under a temporary
// LOCALAPPDATA; and the cache's pruning in this process.

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"
#include "thumbnail_test_images.h"
#include "thumbnail_test_support.h"
#include "thumbnails/thumbnail_maker.h"
#include "thumbnails/worker_process.h"
#include "windows/thumbnailer/thumbnail_cache_windows.h"

namespace varnelo::thumbnails {
namespace {

namespace fs = std::filesystem;
using testing::builtProgram;
using testing::failureText;
using testing::fetch;
using testing::kTwoFrameGif;
using testing::pngHeaderOnly;
using ::testing::StartsWith;
using varnelo::testing::utf8;
using namespace std::chrono_literals;

template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i) & 0xFF);
    return text;
}

// An image of one colour (0xRRGGBB) in WIC's encoder for `container`.
void save(const fs::path& path, const GUID& container, UINT width, UINT height, std::uint32_t rgb) {
    Released<IWICImagingFactory> factory;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.p)));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF000000u | rgb);  // BGRA in memory
    Released<IWICBitmap> bitmap;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                                             static_cast<UINT>(pixels.size() * 4),
                                                             reinterpret_cast<BYTE*>(pixels.data()), &bitmap.p));
    Released<IWICStream> stream;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateStream(&stream.p));
    ASSERT_HRESULT_SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE));
    Released<IWICBitmapEncoder> encoder;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder.p));
    ASSERT_HRESULT_SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache));
    Released<IWICBitmapFrameEncode> frame;
    Released<IPropertyBag2> options;
    ASSERT_HRESULT_SUCCEEDED(encoder->CreateNewFrame(&frame.p, &options.p));
    ASSERT_HRESULT_SUCCEEDED(frame->Initialize(options.p));
    ASSERT_HRESULT_SUCCEEDED(frame->SetSize(width, height));
    // The encoder says which format it takes (24-bit for JPEG and BMP).
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    ASSERT_HRESULT_SUCCEEDED(frame->SetPixelFormat(&format));
    Released<IWICBitmapSource> converted;
    ASSERT_HRESULT_SUCCEEDED(WICConvertBitmapSource(format, bitmap.p, &converted.p));
    ASSERT_HRESULT_SUCCEEDED(frame->WriteSource(converted.p, nullptr));
    ASSERT_HRESULT_SUCCEEDED(frame->Commit());
    ASSERT_HRESULT_SUCCEEDED(encoder->Commit());
}

struct Decoded {
    UINT width = 0;
    UINT height = 0;
    std::array<int, 3> middle{};  // red, green, blue
};

std::optional<Decoded> decodePng(std::string png) {
    Released<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.p)))) {
        return std::nullopt;
    }
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICBitmapSource> pixels;
    Decoded decoded;
    if (FAILED(factory->CreateStream(&stream.p)) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) ||
        FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder.p)) ||
        FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)) ||
        FAILED(decoder->GetFrame(0, &frame.p)) || FAILED(frame->GetSize(&decoded.width, &decoded.height)) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &pixels.p))) {
        return std::nullopt;
    }
    const WICRect one{static_cast<INT>(decoded.width / 2), static_cast<INT>(decoded.height / 2), 1, 1};
    BYTE bgra[4] = {};
    if (FAILED(pixels->CopyPixels(&one, 4, 4, bgra))) return std::nullopt;
    decoded.middle = {bgra[2], bgra[1], bgra[0]};
    return decoded;
}

bool similar(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > 24) return false;
    }
    return true;
}

struct FileFacts {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // 100 ns ticks
};

FileFacts factsOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return {static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow,
            static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime};
}

void setModified(const fs::path& path, std::uint64_t ticks) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

std::uint64_t now() {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

constexpr std::uint64_t kTicksPerDay = 864'000'000'000ull;

class WorkerWindowsTest : public ::testing::Test {
protected:
    WorkerWindowsTest()
        : localAppData_("LOCALAPPDATA", utf8(cache_.path())),
          thumbnailer_({.worker = builtProgram(VARNELO_THUMBNAILER), .perFileLimit = 10s, .idleEnd = 10s}) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~WorkerWindowsTest() override { CoUninitialize(); }

    fs::path folder() const { return cache_ / "VarneloDesktopServer" / "Thumbnails"; }
    // Where the entry of the file as it is now belongs.
    fs::path entryOf(const fs::path& file) const {
        const auto facts = factsOf(file);
        return folder() / (windows::entryDigest(utf8(file), facts.size, facts.modified) + ".png");
    }

    varnelo::testing::TempDir images_;
    varnelo::testing::TempDir cache_;
    varnelo::testing::ScopedEnvironment localAppData_;  // before the worker starts: it inherits it
    Thumbnailer thumbnailer_;
};

TEST_F(WorkerWindowsTest, MakesThumbnailsOfEveryFormatIntoTheCache) {
    struct Case {
        const char* name;
        const GUID* container;  // nullptr: the GIF fixture
        UINT width, height;
        UINT thumbWidth, thumbHeight;
    };
    const std::uint32_t green = 0x20C040;
    for (const Case& c : {Case{"photo.jpg", &GUID_ContainerFormatJpeg, 1200, 800, 256, 171},
                          Case{"small.png", &GUID_ContainerFormatPng, 100, 50, 100, 50},
                          Case{"tall.png", &GUID_ContainerFormatPng, 300, 900, 85, 256},
                          Case{"wide.bmp", &GUID_ContainerFormatBmp, 640, 480, 256, 192},
                          Case{"scan.tiff", &GUID_ContainerFormatTiff, 400, 200, 256, 128},
                          Case{"anim.gif", nullptr, 64, 48, 64, 48}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = images_ / c.name;
        if (c.container != nullptr) {
            save(file, *c.container, c.width, c.height, green);
        } else {
            writeBytes(file, std::string_view(reinterpret_cast<const char*>(kTwoFrameGif), sizeof kTwoFrameGif));
        }
        const auto png = fetch(thumbnailer_, utf8(file));
        ASSERT_TRUE(png) << failureText(png);
        const auto thumbnail = decodePng(*png);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, c.thumbWidth);
        EXPECT_EQ(thumbnail->height, c.thumbHeight);
        // The GIF shows its first frame.
        EXPECT_TRUE(similar(thumbnail->middle, c.container ? std::array{0x20, 0xC0, 0x40} : std::array{0xFF, 0, 0}));
        EXPECT_EQ(readAll(entryOf(file)), *png);
    }
    // Only the entries themselves: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 6);
}

TEST_F(WorkerWindowsTest, ReusesTheEntryUntilTheFileChanges) {
    const fs::path file = images_ / "cat.png";
    save(file, GUID_ContainerFormatPng, 400, 400, 0xFF0000);
    const auto first = fetch(thumbnailer_, utf8(file));
    ASSERT_TRUE(first) << failureText(first);
    const fs::path entry = entryOf(file);
    // Used again, it is the same entry, now the most recently used.
    setModified(entry, now() - 3 * kTicksPerDay);
    const auto again = fetch(thumbnailer_, utf8(file));
    ASSERT_TRUE(again) << failureText(again);
    EXPECT_EQ(*again, *first);
    EXPECT_GT(factsOf(entry).modified, now() - kTicksPerDay);

    // Changed, the file gets an entry of its own; the old one ages out.
    save(file, GUID_ContainerFormatPng, 400, 200, 0x0000FF);
    setModified(file, factsOf(file).modified + 50'000'000);
    const auto changed = fetch(thumbnailer_, utf8(file));
    ASSERT_TRUE(changed) << failureText(changed);
    EXPECT_NE(entryOf(file), entry);
    EXPECT_EQ(readAll(entryOf(file)), *changed);
    const auto thumbnail = decodePng(*changed);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->height, 128u);
    EXPECT_TRUE(similar(thumbnail->middle, {0, 0, 0xFF}));
}

TEST_F(WorkerWindowsTest, RefusesWhatIsNoLocalImageFileBeforeDecoding) {
    const fs::path image = images_ / "real.png";
    save(image, GUID_ContainerFormatPng, 10, 10, 0x808080);
    const std::string real = utf8(image);
    fs::create_directory(images_ / "folder.png");
    writeBytes(images_ / "corrupt.jpg", "\xFF\xD8\xFF\xE0 this is no JPEG after all");
    // Headers that ask for 20000 x 20000, then nothing worth decoding.
    writeBytes(images_ / "huge.png", pngHeaderOnly(20000, 20000));
    writeBytes(images_ / "huge.gif",
               "GIF89a" + littleEndian(20000, 2) + littleEndian(20000, 2) + std::string(64, '\0'));
    writeBytes(images_ / "huge.bmp", "BM" + std::string(12, '\0') + littleEndian(40, 4) + littleEndian(20000, 4) +
                                         littleEndian(20000, 4) + littleEndian(1, 2) + littleEndian(24, 2) +
                                         std::string(64, '\0'));
    writeBytes(images_ / "huge.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08", 13) +
                                         "\x4E\x20\x4E\x20\x03" + std::string(64, '\0'));

    struct Case {
        std::string path;
        const char* failure;
        bool failEntry;  // noted so as not to be tried again until it changes
    };
    const std::string network = "bad-request: a network or device path is never read";
    for (const Case& c : {
             Case{utf8(images_ / "folder.png"), "not-regular: a folder", false},
             Case{utf8(images_ / "missing.png"), "missing: no such file", false},
             Case{utf8(images_ / "in" / "no" / "folder.png"), "missing: no such file", false},
             Case{utf8(images_ / "corrupt.jpg"), "undecodable: ", true},
             Case{utf8(images_ / "huge.png"), "too-large: 20000 x 20000 pixels, more than 100000000", true},
             Case{utf8(images_ / "huge.gif"), "too-large: 20000 x 20000 pixels, more than 100000000", true},
             Case{utf8(images_ / "huge.bmp"), "too-large: 20000 x 20000 pixels, more than 100000000", true},
             Case{utf8(images_ / "huge.jpg"), "too-large: 20000 x 20000 pixels, more than 100000000", true},
             // Never asked of the system: the real file behind the
             // verbatim and device forms would be read otherwise.
             Case{"\\\\server\\share\\cat.png", network.c_str(), false},
             Case{"//server/share/cat.png", network.c_str(), false}, Case{"\\\\?\\" + real, network.c_str(), false},
             Case{"\\\\.\\" + real, network.c_str(), false}, Case{"\\??\\" + real, network.c_str(), false},
             Case{"\\\\?\\UNC\\server\\share\\cat.png", network.c_str(), false},
             Case{utf8(images_ / "NUL"), network.c_str(), false},
             Case{"relative\\cat.png", "bad-request: the path is not absolute", false},
             Case{real.substr(2), "bad-request: the path is not absolute", false},                 // "\Users\..."
             Case{real.substr(0, 2) + "cat.png", "bad-request: the path is not absolute", false},  // "C:cat.png"
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT(failureText(fetch(thumbnailer_, c.path)), StartsWith(c.failure));
        if (c.failEntry) {
            const fs::path file = varnelo::testing::pathFromUtf8(c.path);
            const auto facts = factsOf(file);
            EXPECT_TRUE(fs::exists(folder() / (windows::entryDigest(c.path, facts.size, facts.modified) + ".fail")));
            EXPECT_EQ(failureText(fetch(thumbnailer_, c.path)),
                      "failed-before: could not be made before; the file has not changed");
        }
    }
    EXPECT_TRUE(fetch(thumbnailer_, real));  // what the refused forms named
}

TEST_F(WorkerWindowsTest, TakesAPathBeyondAscii) {
    const fs::path file = images_ / varnelo::testing::pathFromUtf8("Bilder \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac.png");
    save(file, GUID_ContainerFormatPng, 30, 20, 0x808080);
    const auto png = fetch(thumbnailer_, utf8(file));
    ASSERT_TRUE(png) << failureText(png);
    EXPECT_EQ(readAll(entryOf(file)), *png);
}

// In this process, to give the cache a small cap.
TEST_F(WorkerWindowsTest, KeepsTheCacheToItsCapDroppingTheLeastRecentlyUsed) {
    std::vector<fs::path> files;
    std::vector<fs::path> entries;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        files.push_back(images_ / name);
        save(files.back(), GUID_ContainerFormatPng, 64, 64, 0x112233);
    }
    const MakerLimits roomy;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto made = makeThumbnail(utf8(files[i]), roomy);
        ASSERT_TRUE(made) << made.error().text;
        entries.push_back(varnelo::testing::pathFromUtf8(*made));
        // a made 3 days ago, b 2, c 1.
        setModified(entries.back(), now() - (3 - i) * kTicksPerDay);
    }
    // a is used again: it is the most recently used now.
    ASSERT_TRUE(makeThumbnail(utf8(files[0]), roomy));

    // d's entry fits beside a's, no more: b and c go, oldest first.
    MakerLimits tight;
    tight.maxCacheBytes = fs::file_size(entries[0]) * 2 + 16;
    const auto made = makeThumbnail(utf8(files[3]), tight);
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::exists(entries[0]));
    EXPECT_FALSE(fs::exists(entries[1]));
    EXPECT_FALSE(fs::exists(entries[2]));
    EXPECT_TRUE(fs::exists(varnelo::testing::pathFromUtf8(*made)));

    // The entry just made stays even when it alone is over the cap.
    tight.maxCacheBytes = 1;
    const auto alone = makeThumbnail(utf8(files[1]), tight);
    ASSERT_TRUE(alone) << alone.error().text;
    EXPECT_TRUE(fs::exists(varnelo::testing::pathFromUtf8(*alone)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(WorkerWindowsTest, AnswersBadLinesAndEndsWhenIdle) {
    WorkerProcess worker;
    ASSERT_TRUE(worker.start({builtProgram(VARNELO_THUMBNAILER), "--idle-seconds", "1"}));
    ASSERT_TRUE(worker.send("no request\n7 relative\\path.png\n"));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ASSERT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Line);
    EXPECT_EQ(line, "- fail bad-request not a request line");
    ASSERT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Line);
    EXPECT_EQ(line, "7 fail bad-request the path is not absolute");
    // A second without a request, and it ends by itself.
    EXPECT_EQ(worker.readLine(line, deadline), WorkerProcess::Read::Ended);
    EXPECT_EQ(worker.reap(1s), "exit status 0");
}

}  // namespace
}  // namespace varnelo::thumbnails
