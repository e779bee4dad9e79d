#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_content.h"
#include "result/result.h"

namespace varnelo::fingerprint {

// XXH3-128 of a file's content, in its canonical (big-endian) bytes, the
// same on every system.
using Digest = std::array<std::uint8_t, 16>;

// Files larger than this are known by their size alone: hashing one would
// keep the disk busy for seconds, and such files are rare among downloads.
inline constexpr std::uint64_t kMaxHashedSize = std::uint64_t{1} << 30;

// What a file's content is known by. The modification time only tells a
// fingerprint that may be stale; it takes no part in a match.
struct FileFingerprint {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::optional<Digest> hash;  // none when the file is over kMaxHashedSize
};

enum class FingerprintFailure {
    Missing,
    NotRegular,  // folders, FIFOs, devices: never read
    Unreadable,
    Refused,  // a path never touched (network and device paths on Windows)
    Changed,  // the size or time differed after hashing: hash it again later
    Stopped,  // the caller's afterChunk asked to stop
};

std::string_view describe(FingerprintFailure failure);

// Reads the regular file at `path` through once (its size and time from the
// open handle) and hashes it unless it is over `maxHashed`. `afterChunk`,
// when given, is called after each chunk read with its size (the caller's
// pacing) and stops the read by returning false.
Result<FileFingerprint, FingerprintFailure> fingerprintFile(const std::string& path,
                                                            std::uint64_t maxHashed = kMaxHashedSize,
                                                            const std::function<bool(std::size_t)>& afterChunk = {});

// The digest of `bytes`, as fingerprintFile gives it for a file of them.
Digest digestOf(std::string_view bytes);

// 32 lowercase hexadecimal digits.
std::string digestHex(const Digest& digest);
// A digest as a BLOB column holds it; nothing when it is not 16 bytes.
std::optional<Digest> digestFrom(std::span<const std::uint8_t> bytes);

}  // namespace varnelo::fingerprint
