#include <gtest/gtest.h>

#include "records_command/folder_prefix.h"

namespace varnelo::records_command {
namespace {

// The Windows rules with the system's own comparison of names: letters of
// every script in either case, and no more than the file system takes for
// the same name.
TEST(FolderPrefixWindows, NamesCompareByTheSystemsUpperCaseBeyondAscii) {
    struct Case {
        const char* path;
        const char* from;
        std::optional<std::string> relocated;  // to "D:\B"
    };
    const Case cases[] = {
        {"C:\\Users\\\u00c9mile\\Bilder\\a.jpg", "c:/users/\u00e9mile/bilder", "D:\\B\\a.jpg"},
        // Greek and Cyrillic, with the path's own case kept in the rest.
        {"C:\\\u03a6\u03c9\u03c4\u03bf\u03b3\u03c1\u03b1\u03c6\u03af\u03b1\\\u0391.jpg",
         "C:\\\u03a6\u03a9\u03a4\u039f\u0393\u03a1\u0391\u03a6\u038a\u0391", "D:\\B\\\u0391.jpg"},
        {"C:/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438/\u041a\u043e\u0442\u0438\u043a.jpg",
         "c:\\\u0437\u0410\u0413\u0420\u0423\u0417\u041a\u0418\\", "D:\\B/\u041a\u043e\u0442\u0438\u043a.jpg"},
        // A letter two bytes long in UTF-8 in one case and three in the other:
        // the rest starts where the path's own name ends.
        {"C:\\\u2c65\u2c65\\x\\a.jpg", "C:\\\u023a\u023a\\X", "D:\\B\\a.jpg"},
        {"C:\\\u023a\\a.jpg", "c:\\\u2c65", "D:\\B\\a.jpg"},
        // A different letter, however alike: E and É, Latin C and Cyrillic С.
        {"C:\\Users\\Emile\\a.jpg", "C:\\Users\\\u00c9mile", std::nullopt},
        {"C:\\Users\\a.jpg", "\u0421:\\Users", std::nullopt},
        // Ordinal: one unit for one unit, so ß is never SS.
        {"C:\\Stra\u00dfe\\a.jpg", "C:\\STRASSE", std::nullopt},
        // Whole names beyond ASCII too.
        {"C:\\\u00c9mile2\\a.jpg", "C:\\\u00e9mile", std::nullopt},
        {"C:\\\u00e9\\a.jpg", "C:\\\u00c9\u00c9", std::nullopt},
        // Not UTF-8: the same bytes only.
        {"C:\\\xff\\a.jpg", "c:\\\xff", "D:\\B\\a.jpg"},
        {"C:\\\xff\\a.jpg", "C:\\\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relocatedPath(c.path, c.from, "D:\\B", PathStyle::Windows), c.relocated)
            << c.path << " from " << c.from;
        EXPECT_EQ(isWithinFolder(c.path, c.from, PathStyle::Windows), c.relocated.has_value())
            << c.path << " in " << c.from;
    }
}

}  // namespace
}  // namespace varnelo::records_command
