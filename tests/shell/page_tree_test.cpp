/*
 * Tests how a tree of web pages bundled as GLib resources is found under a prefix and how request
 * paths are mapped to its files. Two test bundles are registered once; find() settles the root
 * folder, and open() resolves paths against it.
 */
#include "shell/page_tree.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
void tree_top_register_resource(void);
void tree_nested_register_resource(void);
}

namespace varnelo::shell {
namespace {

class PageTreeTest : public ::testing::Test {
protected:
    // Registration is process-wide, so once for the suite is enough; find() has nothing to search
    // before it.
    static void SetUpTestSuite() {
        tree_top_register_resource();
        tree_nested_register_resource();
    }

    static std::string text(const PageFile& file) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(file.content.get(), &size));
        return std::string(data, size);
    }
};

TEST_F(PageTreeTest, RootIsTheTopIndexElseTheShortestPathToOne) {
    EXPECT_EQ(PageTree::find("/test/top")->root(), "/test/top/");
    // The prefix works with or without a trailing slash.
    EXPECT_EQ(PageTree::find("/test/nested/")->root(), "/test/nested/page/");
    EXPECT_FALSE(PageTree::find("/test/none"));
}

TEST_F(PageTreeTest, ServesFilesOfTheRootWithTheirTypes) {
    const auto tree = *PageTree::find("/test/nested");
    struct Case {
        const char* path;
        const char* content;
        const char* mimeType;
    };
    // "%70" is "p", so the last case opens the same file as the third.
    for (const Case& c : {
             Case{"/", "page\n", "text/html"},
             Case{"/index.html", "page\n", "text/html"},
             Case{"/assets/page.js", "export {}\n", "text/javascript"},
             Case{"/assets/data.json", "{}\n", "application/json"},
             Case{"/assets/%70age.js", "export {}\n", "text/javascript"},
         }) {
        SCOPED_TRACE(c.path);
        const auto file = tree.open(c.path);
        ASSERT_TRUE(file);
        EXPECT_EQ(text(*file), c.content);
        EXPECT_EQ(file->mimeType, c.mimeType);
    }
}

TEST_F(PageTreeTest, RefusesPathsThatLeaveTheRootOrAreNotClean) {
    const auto tree = *PageTree::find("/test/nested");
    // "%2e%2e" decodes to "..", so testing the raw text would not do. "/assets/../index.html" is
    // refused although it would stay inside the root.
    for (const char* path : {"/../other/deeper/index.html", "/%2e%2e/other/deeper/index.html",
                             "/assets/../index.html", "/./index.html", "//index.html", "/assets/",
                             "/missing.js", "index.html", "", "/index.html%00", "/%zz"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(tree.open(path));
    }
}

}  // namespace
}  // namespace varnelo::shell
