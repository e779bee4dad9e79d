/*
 * Checks how PageFiles settles on a root directory inside a table of embedded files and which
 * request paths it serves from there. The root is where the chosen index page lies, and find
 * yields nothing for an empty table. open then takes an absolute path below that root and gives
 * the content with its MIME type, or nothing.
 */
#include "page/page_files.h"

#include <gtest/gtest.h>

#include "page/page_paths.h"

namespace varnelo::page {

// The test trees beside this file, compiled in as tables (tests/page/CMakeLists.txt).
std::span<const EmbeddedFile> treeTopFiles();
std::span<const EmbeddedFile> treeNestedFiles();

namespace {

TEST(PageFiles, RootIsTheTopIndexElseTheShortestPathToOne) {
    EXPECT_EQ(PageFiles::find(treeTopFiles())->open("/")->content, "top\n");
    EXPECT_EQ(PageFiles::find(treeNestedFiles())->open("/")->content, "page\n");
    EXPECT_FALSE(PageFiles::find(std::span<const EmbeddedFile>()));
}

TEST(PageFiles, ServesFilesOfTheRootWithTheirTypes) {
    const auto files = *PageFiles::find(treeNestedFiles());
    struct Case {
        const char* path;
        const char* content;
        const char* mimeType;
    };
    for (const Case& c : {
             Case{"/", "page\n", "text/html"},
             Case{"/index.html", "page\n", "text/html"},
             Case{"/assets/page.js", "export {}\n", "text/javascript"},
             Case{"/assets/data.json", "{}\n", "application/json"},
         }) {
        SCOPED_TRACE(c.path);
        const auto file = files.open(c.path);
        // An ASSERT, since the lines below read through file.
        ASSERT_TRUE(file);
        EXPECT_EQ(file->content, c.content);
        EXPECT_EQ(file->mimeType, c.mimeType);
    }
}

TEST(PageFiles, RefusesPathsThatLeaveTheRootOrAreNotClean) {
    const auto files = *PageFiles::find(treeNestedFiles());
    using namespace std::string_view_literals;
    // The sv suffix keeps the trailing NUL as a twelfth character; as a plain C string that path
    // would equal /index.html and open. Paths are refused, not normalized, even when they would
    // resolve to a file that exists.
    for (const std::string_view path :
         {"/../other/deeper/index.html"sv, "/assets/../index.html"sv, "/./index.html"sv, "//index.html"sv, "/assets/"sv,
          "/missing.js"sv, "index.html"sv, ""sv, "/index.html\0"sv, "/page/index.html"sv}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(files.open(path));
    }
}

TEST(MimeTypes, ByExtensionWithoutRegardToCase) {
    EXPECT_EQ(mimeTypeFor("a/b/font.WOFF2"), "font/woff2");
    EXPECT_EQ(mimeTypeFor("style.css"), "text/css");
    EXPECT_EQ(mimeTypeFor("module.mjs"), "text/javascript");
    EXPECT_EQ(mimeTypeFor("icon.svg"), "image/svg+xml");
    EXPECT_EQ(mimeTypeFor("README"), "application/octet-stream");
    // The dot belongs to the directory, so the file itself has no extension and gets the fallback
    // type.
    EXPECT_EQ(mimeTypeFor("dir.js/file"), "application/octet-stream");
}

}  // namespace
}  // namespace varnelo::page
