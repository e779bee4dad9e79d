#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/filesystem.h"
#include "platform/windows/com.h"
#include "platform/windows/path_windows.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"
#include "thumbnails/thumbnail_maker.h"
#include "windows/thumbnailer/image_header.h"
#include "windows/thumbnailer/thumbnail_cache_windows.h"

// WIC only. The shell's thumbnails (IShellItemImageFactory::GetImage) were
// tried: they run whatever thumbnail handlers are registered inside this
// process, may fetch a file that is only online, and under Wine they answer
// every file, images or not, with a blank bitmap of one pixel, so that a
// test could show nothing of them.

namespace varnelo::thumbnails {

namespace {

using platform::ComPtr;
using platform::UniqueHandle;

// Read whole into memory before decoding: what is decoded is what was opened
// and checked, whatever happens at the path meanwhile.
constexpr std::uint64_t kMaxFileBytes = 256 << 20;

Refusal refuse(FailReason reason, std::string text) { return Refusal{reason, std::move(text)}; }

std::string errorText(DWORD code) { return platform::windowsErrorMessage(code); }
// WIC's own codes have no message text in the system.
std::string hresultText(HRESULT result) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(result)); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Only a path on a local drive, "X:\...": a network share ("\\server\share"),
// a device or verbatim path ("\\.\", "\\?\", "\??\"), a drive-relative or
// relative one is refused before the system sees it. A thumbnail is never a
// reason to reach out to the network, and a device is never opened. The
// full path is made lexically, which is where the system turns a reserved
// name ("C:\x\NUL", "COM1.png" on older systems) into a device path too.
Result<std::wstring, Refusal> localPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return refuse(FailReason::BadRequest, "the path holds a NUL byte");
    const std::size_t volume = platform::windowsVolumeNameLength(path);
    const bool drive = volume == 2 && path[1] == ':';
    if (volume > 0 && !drive) return refuse(FailReason::BadRequest, "a network or device path is never read");
    // "C:name" is relative to the drive's working folder.
    if (!drive || path.size() < 3 || !isSeparator(path[2])) {
        return refuse(FailReason::BadRequest, "the path is not absolute");
    }
    const auto wide = platform::toWindowsPath(path);
    if (!wide) return refuse(FailReason::BadRequest, "the path is not valid UTF-8");

    std::wstring full(wide->size() + 16, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return refuse(FailReason::BadRequest, "the path is not valid: " + errorText(GetLastError()));
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\') {
        return refuse(FailReason::BadRequest, "a network or device path is never read");
    }
    // A drive letter may stand for a share ("net use").
    if (GetDriveTypeW(full.substr(0, 3).c_str()) == DRIVE_REMOTE) {
        return refuse(FailReason::BadRequest, "a network drive is never read");
    }
    return full;
}

struct Opened {
    UniqueHandle file;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
};

// Whether the handle's file, links followed, is on a share ("\\?\UNC\...").
bool isOnShare(HANDLE file) {
    constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, kForm);
    if (needed == 0) return false;
    std::wstring name(needed, L'\0');
    const DWORD written = GetFinalPathNameByHandleW(file, name.data(), needed, kForm);
    return written > 0 && written < needed && std::wstring_view(name.data(), written).starts_with(L"\\\\?\\UNC\\");
}

// Opened for reading without keeping anyone from writing, renaming or
// removing it; then checked from the handle, so that what was checked is what
// is read: a file on a disk, not a folder, pipe or console.
Result<Opened, Refusal> openImage(const std::wstring& path) {
    // Backup semantics only so that a folder opens too and is told apart
    // from a file we may not read; the privilege it could use is not enabled
    // in this process.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
            error == ERROR_DIRECTORY) {
            return refuse(FailReason::Missing, "no such file");
        }
        return refuse(FailReason::Unreadable, errorText(error));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return refuse(FailReason::NotRegular, "not a regular file");
    // A link on a local disk may lead to a share: opening it has asked the
    // server already, but nothing of the file is read from there.
    if (isOnShare(file.get())) return refuse(FailReason::NotRegular, "a file on a network share");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return refuse(FailReason::Unreadable, errorText(GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refuse(FailReason::NotRegular, "a folder");
    Opened opened;
    opened.file = std::move(file);
    opened.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    opened.modified =
        static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    return opened;
}

Result<std::string, Refusal> readWhole(const Opened& opened) {
    if (opened.size > kMaxFileBytes) {
        return refuse(FailReason::TooLarge, fmt::format("{} bytes, more than {}", opened.size, kMaxFileBytes));
    }
    std::string bytes(static_cast<std::size_t>(opened.size), '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
        if (!ReadFile(opened.file.get(), bytes.data() + at, chunk, &got, nullptr)) {
            return refuse(FailReason::Unreadable, errorText(GetLastError()));
        }
        if (got == 0) break;  // cut short meanwhile: decoded as it is
        at += got;
    }
    bytes.resize(at);
    return bytes;
}

Refusal tooLarge(std::uint64_t width, std::uint64_t height, const MakerLimits& limits) {
    return refuse(FailReason::TooLarge, fmt::format("{} x {} pixels, more than {}", width, height, limits.maxPixels));
}

bool tooManyPixels(std::uint64_t width, std::uint64_t height, const MakerLimits& limits) {
    return width * height > limits.maxPixels;
}

// The first frame (of an animation, or of a TIFF's pages), at most
// kThumbnailSize on its longer side, decoded into memory as 32-bit BGRA.
Result<ComPtr<IWICBitmap>, Refusal> decode(IWICImagingFactory* factory, std::string& bytes, const MakerLimits& limits) {
    if (const auto header = windows::headerSize(bytes)) {
        if (header->width == 0 || header->height == 0) return refuse(FailReason::Undecodable, "an image of no pixels");
        if (tooManyPixels(header->width, header->height, limits))
            return tooLarge(header->width, header->height, limits);
    }
    const auto undecodable = [](std::string_view what, HRESULT result) {
        return refuse(FailReason::Undecodable, fmt::format("{}: {}", what, hresultText(result)));
    };
    ComPtr<IWICStream> stream;
    HRESULT result = factory->CreateStream(stream.put());
    if (SUCCEEDED(result)) {
        result = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }
    if (FAILED(result)) return undecodable("cannot read the file", result);
    ComPtr<IWICBitmapDecoder> decoder;
    result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(result)) return undecodable("no decoder takes it", result);
    ComPtr<IWICBitmapFrameDecode> frame;
    result = decoder->GetFrame(0, frame.put());
    if (FAILED(result)) return undecodable("no image in the file", result);
    UINT width = 0;
    UINT height = 0;
    result = frame->GetSize(&width, &height);
    if (FAILED(result) || width == 0 || height == 0) return undecodable("an image of no pixels", result);
    if (tooManyPixels(width, height, limits)) return tooLarge(width, height, limits);

    ComPtr<IWICFormatConverter> converted;
    result = factory->CreateFormatConverter(converted.put());
    if (SUCCEEDED(result)) {
        result = converted->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    }
    if (FAILED(result)) return undecodable("cannot convert its pixels", result);
    IWICBitmapSource* source = converted.get();

    ComPtr<IWICBitmapScaler> scaler;
    const UINT longer = std::max(width, height);
    if (longer > static_cast<UINT>(kThumbnailSize)) {
        const double scale = static_cast<double>(kThumbnailSize) / longer;
        const auto scaledWidth = static_cast<UINT>(std::max(1L, std::lround(width * scale)));
        const auto scaledHeight = static_cast<UINT>(std::max(1L, std::lround(height * scale)));
        result = factory->CreateBitmapScaler(scaler.put());
        if (SUCCEEDED(result)) {
            result = scaler->Initialize(converted.get(), scaledWidth, scaledHeight, WICBitmapInterpolationModeFant);
        }
        if (FAILED(result)) return undecodable("cannot scale it", result);
        source = scaler.get();
    }
    // Decoded here, whole, so that a file damaged past its header fails as
    // such and not later as a cache failure.
    ComPtr<IWICBitmap> bitmap;
    result = factory->CreateBitmapFromSource(source, WICBitmapCacheOnLoad, bitmap.put());
    if (FAILED(result)) return undecodable("cannot decode it", result);
    return bitmap;
}

// The PNG written under a temporary name in the cache folder, then moved
// over the entry's name: the program reads the old entry or the new one,
// never half of one.
Result<void, Refusal> writeEntry(IWICImagingFactory* factory, IWICBitmap* bitmap, const std::wstring& entry) {
    const std::wstring temporary = entry + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    const auto failed = [&](std::string_view what, HRESULT result) {
        DeleteFileW(temporary.c_str());
        return refuse(FailReason::CacheFailure, fmt::format("{}: {}", what, hresultText(result)));
    };
    HRESULT result = S_OK;
    {
        ComPtr<IWICStream> stream;
        result = factory->CreateStream(stream.put());
        if (SUCCEEDED(result)) result = stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE);
        if (FAILED(result)) return failed("cannot write in the cache", result);
        ComPtr<IWICBitmapEncoder> encoder;
        result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
        if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> options;
        if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), options.put());
        if (SUCCEEDED(result)) result = frame->Initialize(options.get());
        UINT width = 0;
        UINT height = 0;
        if (SUCCEEDED(result)) result = bitmap->GetSize(&width, &height);
        if (SUCCEEDED(result)) result = frame->SetSize(width, height);
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
        if (SUCCEEDED(result)) result = frame->WriteSource(bitmap, nullptr);
        if (SUCCEEDED(result)) result = frame->Commit();
        if (SUCCEEDED(result)) result = encoder->Commit();
        if (FAILED(result)) return failed("cannot encode the PNG", result);
    }  // the stream's file is closed here
    if (!MoveFileExW(temporary.c_str(), entry.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return failed("cannot write the entry", HRESULT_FROM_WIN32(GetLastError()));
    }
    return {};
}

// An empty file, so that a file that could not be made is not tried again
// while it stays as it is. Without it, it is merely tried again next time.
void noteFailure(const std::wstring& marker) {
    const UniqueHandle file(
        CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

Result<std::string, Refusal> makeThumbnail(const std::string& path, const MakerLimits& limits) {
    const auto local = localPath(path);
    if (!local) return local.error();
    const auto folder = windows::cacheFolder();
    if (!folder) return refuse(FailReason::CacheFailure, "LOCALAPPDATA is not set");
    const auto wideFolder = platform::toWindowsPath(*folder);
    if (!wideFolder) return refuse(FailReason::CacheFailure, "the cache folder is not valid text");

    auto opened = openImage(*local);
    if (!opened) return opened.error();
    const std::string digest = windows::entryDigest(path, opened->size, opened->modified);
    const std::string entryName = digest + ".png";
    const std::string entry = *folder + "\\" + entryName;
    const std::wstring wideEntry = *wideFolder + L"\\" + platform::toUtf16(entryName).value();
    const std::wstring marker = *wideFolder + L"\\" + platform::toUtf16(digest + ".fail").value();

    // Made before from the file as it is now.
    if (isFile(wideEntry)) {
        windows::noteUse(entry);
        return entry;
    }
    if (isFile(marker)) {
        return refuse(FailReason::FailedBefore, "could not be made before; the file has not changed");
    }

    auto bytes = readWhole(*opened);
    if (!bytes) return bytes.error();
    opened->file = UniqueHandle();

    ComPtr<IWICImagingFactory> factory;
    const HRESULT created =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
    if (FAILED(created)) return refuse(FailReason::Undecodable, "no image codecs: " + hresultText(created));
    if (auto made = platform::createDirectories(*folder); !made) {
        return refuse(FailReason::CacheFailure, fmt::format("cannot make {}: {}", *folder, made.error().message()));
    }
    auto image = decode(factory.get(), *bytes, limits);
    if (!image) {
        noteFailure(marker);
        return image.error();
    }
    if (auto written = writeEntry(factory.get(), image->get(), wideEntry); !written) return written.error();
    // The cache is kept to its size as it grows; an error here costs only
    // space.
    (void)windows::pruneCache(*folder, limits.maxCacheBytes, entryName);
    return entry;
}

}  // namespace varnelo::thumbnails
