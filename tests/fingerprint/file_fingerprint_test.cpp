/*
 * Checks the digests, the size limit and the failures of fingerprintFile() on files in temporary
 * folders. The tests hook into the reading through the callback passed as the last argument: it
 * reports an unwanted read, alters the file midway, or stops the work by returning false. Files
 * read from disk are compared with digestOf() over the same bytes in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fingerprint/file_fingerprint.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::fingerprint {
namespace {

using varnelo::testing::TempDir;
using varnelo::testing::utf8;

void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The digests every system must give; the Windows build checks the same values.
TEST(FileFingerprint, DigestsAreXxh3Of128BitsInCanonicalOrder) {
    EXPECT_EQ(digestHex(digestOf("")), "99aa06d3014798d86001c324468d497f");
    EXPECT_EQ(digestHex(digestOf("abc")), "06b05ab6733a618578af5f94892f3950");
    // 307207 bytes, an odd count, so the last read is a partial one. Hashing piece by piece must
    // give the same digest as hashing the whole string at once.
    const std::string large(300 * 1024 + 7, 'x');  // over one read chunk
    TempDir dir;
    write(dir / "large", large);
    const auto found = fingerprintFile(utf8(dir / "large"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, large.size());
    // The hash is optional even on success, so it is checked before it is dereferenced.
    ASSERT_TRUE(found->hash);
    EXPECT_EQ(*found->hash, digestOf(large));
}

// A sparse file takes no disk and no time: only its size is taken.
TEST(FileFingerprint, FilesOverTheLimitAreKnownByTheirSizeAlone) {
    TempDir dir;
    const auto path = dir / "huge.iso";
    { std::ofstream(path, std::ios::binary); }
    // One byte over the limit, the smallest size that must not be hashed.
    std::filesystem::resize_file(path, kMaxHashedSize + 1);
    const auto found = fingerprintFile(utf8(path), kMaxHashedSize, [](std::size_t) {
        ADD_FAILURE() << "a file over the limit was read";
        return true;
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, kMaxHashedSize + 1);
    EXPECT_FALSE(found->hash);

    // The size now equals kMaxHashedSize, but the call passes a limit of 1024. The limit given
    // decides, so the result is again a success without a hash.
    std::filesystem::resize_file(path, kMaxHashedSize);
    const auto atLimit = fingerprintFile(utf8(path), 1024);
    ASSERT_TRUE(atLimit);
    EXPECT_FALSE(atLimit->hash);
}

TEST(FileFingerprint, FileChangedWhileReadIsToBeHashedAgain) {
    TempDir dir;
    const auto path = dir / "growing.jpg";
    write(path, std::string(600 * 1024, 'a'));
    // The callback runs while the file is being read and adds four bytes per call, so the size no
    // longer matches the one at the start. A digest of such a mixture must not be returned.
    const auto appended = fingerprintFile(utf8(path), kMaxHashedSize, [&](std::size_t) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        return true;
    });
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), FingerprintFailure::Changed);

    // Same size, new time: rewritten in place while it was read.
    write(path, std::string(600 * 1024, 'a'));
    // The size stays at 614400 bytes and the time moves on by five seconds per call, so a check of
    // the size alone would miss this change.
    const auto rewritten = fingerprintFile(utf8(path), kMaxHashedSize, [&](std::size_t) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
        return true;
    });
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), FingerprintFailure::Changed);

    // Nothing touches the file here. A false from the callback ends the reading with Stopped,
    // which keeps a cancelled run apart from a changed file.
    const auto stopped = fingerprintFile(utf8(path), kMaxHashedSize, [](std::size_t) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), FingerprintFailure::Stopped);
}

}  // namespace
}  // namespace varnelo::fingerprint
