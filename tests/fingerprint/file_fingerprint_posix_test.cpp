/*
 * Checks on POSIX systems which kinds of path fingerprintFile() reads and which failure it gives
 * for the rest. The first test builds a plain file, a FIFO, a folder and a link in a temporary
 * folder and runs them through one table; the second takes away a file's read permission.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes can be read as soon as this returns.
void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(FileFingerprint, OnlyRegularFilesAreRead) {
    TempDir dir;
    write(dir / "plain.jpg", "picture");
    ASSERT_EQ(::mkfifo(utf8(dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // The link is followed: it must give the digest of plain.jpg's content, not a failure.
    std::filesystem::create_symlink(dir / "plain.jpg", dir / "link.jpg");
    struct Case {
        const char* name;
        std::string path;
        std::optional<FingerprintFailure> failure;  // none: fingerprinted
    };
    // Missing also covers a path that cannot exist, such as one leading through a plain file, and
    // the empty path. NotRegular is for something that is there but is no plain file.
    const Case cases[] = {
        {"regular file", utf8(dir / "plain.jpg"), std::nullopt},
        {"link to one", utf8(dir / "link.jpg"), std::nullopt},
        // Opened without a writer, a FIFO would hold the read forever.
        {"FIFO, never waited on", utf8(dir / "fifo"), FingerprintFailure::NotRegular},
        {"folder", utf8(dir / "folder"), FingerprintFailure::NotRegular},
        {"device", "/dev/zero", FingerprintFailure::NotRegular},
        {"missing", utf8(dir / "gone.jpg"), FingerprintFailure::Missing},
        {"through a file", utf8(dir / "plain.jpg" / "x"), FingerprintFailure::Missing},
        {"empty path", "", FingerprintFailure::Missing},
    };
    for (const auto& c : cases) {
        const auto found = fingerprintFile(c.path);
        // The failure is compared exactly, so a folder reported as Missing would fail too.
        if (c.failure) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error(), *c.failure) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->hash, digestOf("picture")) << c.name;
        }
    }
}

TEST(FileFingerprint, UnreadableFileIsToldAsSuch) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
    TempDir dir;
    write(dir / "secret", "x");
    // The file still exists, so the answer must be Unreadable and not Missing. Removing it later
    // needs rights on the folder, not on the file.
    std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
    const auto found = fingerprintFile(utf8(dir / "secret"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), FingerprintFailure::Unreadable);
}

}  // namespace
}  // namespace varnelo::fingerprint
