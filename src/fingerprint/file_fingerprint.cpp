/*
 * Hashes content with XXH3-128 and notices a file that changes meanwhile. fingerprintFile takes
 * size and time from the opened file, reads it chunk by chunk to the end, then takes them again;
 * it gives a hash only when both, and the count of bytes read, agree. Its hashes and those of
 * digestOf go through canonical, so equal bytes give equal digests.
 */
#include "fingerprint/file_fingerprint.h"

#include <cstring>
#include <memory>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnelo::fingerprint {

namespace {

// Large enough that the system's read-ahead keeps the disk streaming, small
// enough to stay in the processor's cache while it is hashed.
constexpr std::size_t kChunk = 256 * 1024;

// Unreadable leaves by the break, to share its result with a value outside the enumeration.
FingerprintFailure failureOf(platform::ContentRefusal refusal) {
    switch (refusal) {
    case platform::ContentRefusal::Missing: return FingerprintFailure::Missing;
    case platform::ContentRefusal::NotRegular: return FingerprintFailure::NotRegular;
    case platform::ContentRefusal::Refused: return FingerprintFailure::Refused;
    case platform::ContentRefusal::Unreadable: break;
    }
    return FingerprintFailure::Unreadable;
}

// The hash is held as integers in the machine's own byte order; copied raw, stored digests would
// differ between systems.
Digest canonical(XXH128_hash_t hash) {
    XXH128_canonical_t bytes;
    XXH128_canonicalFromHash(&bytes, hash);
    Digest digest;
    std::memcpy(digest.data(), bytes.digest, digest.size());
    return digest;
}

// The library allocates the state with an alignment of its own, so plain delete must not free it.
struct StateFree {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

}  // namespace

std::string_view describe(FingerprintFailure failure) {
    switch (failure) {
    case FingerprintFailure::Missing: return "missing";
    case FingerprintFailure::NotRegular: return "not a regular file";
    case FingerprintFailure::Unreadable: return "unreadable";
    case FingerprintFailure::Refused: return "not a local path";
    case FingerprintFailure::Changed: return "changed while read";
    case FingerprintFailure::Stopped: return "stopped";
    }
    return "unreadable";
}

Result<FileFingerprint, FingerprintFailure> fingerprintFile(const std::string& path, std::uint64_t maxHashed,
                                                            const std::function<bool(std::size_t)>& afterChunk) {
    auto file = platform::ContentFile::open(path);
    if (!file) return failureOf(file.error());
    const auto before = file->identity();
    if (!before) return failureOf(before.error());
    FileFingerprint fingerprint{before->size, before->mtimeNs, std::nullopt};
    // Too large is a success without a hash. A file of exactly maxHashed bytes is still hashed.
    if (before->size > maxHashed) return fingerprint;

    const std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return FingerprintFailure::Unreadable;
    const auto buffer = std::make_unique<char[]>(kChunk);
    std::uint64_t read = 0;
    for (;;) {
        const auto n = file->read(buffer.get(), kChunk);
        if (!n) return failureOf(n.error());
        if (*n == 0) break;
        read += *n;
        // Grown past what was measured: what is hashed would not be the file.
        if (read > before->size) return FingerprintFailure::Changed;
        (void)XXH3_128bits_update(state.get(), buffer.get(), *n);
        // Comes after the chunk is hashed; an empty file never gets here.
        if (afterChunk && !afterChunk(*n)) return FingerprintFailure::Stopped;
    }
    const auto after = file->identity();
    if (!after) return failureOf(after.error());
    // A file measured at 1000 bytes that ends after 900 has shrunk. A rewrite of the same length
    // shows in the modification time.
    if (read != before->size || after->size != before->size || after->mtimeNs != before->mtimeNs) {
        return FingerprintFailure::Changed;
    }
    fingerprint.hash = canonical(XXH3_128bits_digest(state.get()));
    return fingerprint;
}

Digest digestOf(std::string_view bytes) { return canonical(XXH3_128bits(bytes.data(), bytes.size())); }

std::string digestHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // High half first: 0x3f becomes "3f", and 0x05 keeps its zero as "05".
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

std::optional<Digest> digestFrom(std::span<const std::uint8_t> bytes) {
    // Checked first, since the copy below reads a full digest's length from `bytes`.
    if (bytes.size() != Digest{}.size()) return std::nullopt;
    Digest digest;
    std::memcpy(digest.data(), bytes.data(), digest.size());
    return digest;
}

}  // namespace varnelo::fingerprint
