/*
 * Runs tables of raw text through three URL helpers, which read one query value, split a request
 * target into path and raw query, and clean a path. Bad escapes have two outcomes: a broken query
 * pair is skipped and the search goes on, while a broken path fails the whole target.
 */
#include "http/query.h"
#include "http/request_target.h"

#include <gtest/gtest.h>

namespace varnelo::http {
namespace {

TEST(FirstQueryValue, FollowsTheQueryStringRules) {
    struct Case {
        const char* raw;
        const char* key;
        std::optional<std::string> expected;
    };
    // Keys are decoded before they are compared, so u%72l matches url. An absent key gives nullopt
    // but a key without a value gives an empty string, so a caller can tell the two apart.
    const Case cases[] = {
        {"url=a", "url", "a"},
        {"url=a+b%20c", "url", "a b c"},
        {"url=first&url=second", "url", "first"},
        {"x=1&url=", "url", ""},
        {"url", "url", ""},
        {"u%72l=v", "url", "v"},
        {"url=a;b&url=c", "url", "c"},    // a pair with a semicolon is dropped
        {"url=%zz&url=ok", "url", "ok"},  // so is one with a bad escape
        {"url=%4", "url", std::nullopt},
        {"url=%E6%97%A5", "url", "\xe6\x97\xa5"},
        {"url=%ff", "url", "\xff"},  // bytes pass through undecoded as text
        {"&&url=x&", "url", "x"},
        {"other=1", "url", std::nullopt},
        {"", "url", std::nullopt},
        {"=v", "", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstQueryValue(c.raw, c.key), c.expected) << c.raw;
    }
}

TEST(ParseRequestTarget, DecodesThePathAndKeepsTheQueryRaw) {
    struct Case {
        const char* target;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    // A plus sign means a blank only in a query, so /a+b%2Fc keeps it while %2F becomes a slash.
    // An absolute target loses its scheme and host, and an empty path becomes /.
    const Case cases[] = {
        {"/check?url=a%20b", std::pair{"/check", "url=a%20b"}},
        {"/%63heck", std::pair{"/check", ""}},
        {"/a+b%2Fc", std::pair{"/a+b/c", ""}},
        {"http://localhost:8899/record?x", std::pair{"/record", "x"}},
        {"http://localhost:8899", std::pair{"/", ""}},
        {"*", std::pair{"*", ""}},
        {"/bad%zz", std::nullopt},
        {"/bad%4", std::nullopt},
        {"relative", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseRequestTarget(c.target);
        // Stops the test at a mismatch, because the block below dereferences both optionals after
        // testing only parsed.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.target;
        if (parsed) {
            EXPECT_EQ(parsed->path, c.expected->first) << c.target;
            EXPECT_EQ(parsed->rawQuery, c.expected->second) << c.target;
        }
    }
}

TEST(CleanUrlPath, IsLexicalAndKeepsATrailingSlash) {
    // A rooted path cannot climb above /, but a relative one keeps the surplus step: in a/../..
    // the first .. cancels a and the second remains.
    const std::pair<const char*, const char*> cases[] = {
        {"/a//b/./c/..", "/a/b"}, {"/../x", "/x"}, {"//evil.com", "/evil.com"},
        {"/a/b/", "/a/b/"},       {"", "."},       {"a/../..", ".."},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(cleanUrlPath(input), expected) << input;
}

}  // namespace
}  // namespace varnelo::http
