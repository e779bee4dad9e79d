#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "text/slash_path.h"

namespace varnelo::text {
namespace {

struct CleanCase {
    std::string_view path;
    std::string_view cleaned;
};

constexpr std::array<CleanCase, 24> kCleanCases{{
    // Already clean.
    {"", "."},
    {".", "."},
    {"/", "/"},
    {"abc", "abc"},
    {"/abc/def", "/abc/def"},
    {"..", ".."},
    {"../../abc", "../../abc"},
    // Runs of slashes and trailing slashes.
    {"//abc", "/abc"},
    {"abc//def///ghi", "abc/def/ghi"},
    {"abc/", "abc"},
    {"/abc/def//", "/abc/def"},
    // "." elements.
    {"./abc", "abc"},
    {"abc/./def/.", "abc/def"},
    {"/./", "/"},
    // ".." elements.
    {"abc/def/../ghi", "abc/ghi"},
    {"abc/..", "."},
    {"abc/../..", ".."},
    {"abc/../../def", "../def"},
    {"/..", "/"},
    {"/../../abc", "/abc"},
    {"../abc/../..", "../.."},
    {"abc/def/../../../ghi/./../jkl", "../jkl"},
    // Names that only look like "." or "..".
    {"/abc/.../..x/x..", "/abc/.../..x/x.."},
    {"/pics/cat .jpg/ ..", "/pics/cat .jpg/ .."},
}};

TEST(SlashPathTest, CleansLexically) {
    for (const auto& [path, cleaned] : kCleanCases) {
        EXPECT_EQ(cleanSlashPath(path), cleaned) << "path: " << path;
    }
}

// Every path over a small alphabet that holds all the syntax: cleaning a
// cleaned path changes nothing, and a rooted path stays rooted.
TEST(SlashPathTest, CleaningIsStableAndKeepsTheRoot) {
    constexpr std::string_view kAlphabet = "a./";
    std::string path;
    const auto visit = [&](auto&& self, std::size_t depth) -> void {
        const std::string cleaned = cleanSlashPath(path);
        ASSERT_EQ(cleanSlashPath(cleaned), cleaned) << "path: " << path;
        ASSERT_EQ(cleaned.starts_with('/'), path.starts_with('/')) << "path: " << path;
        if (depth == 8) return;
        for (const char c : kAlphabet) {
            path.push_back(c);
            self(self, depth + 1);
            path.pop_back();
        }
    };
    visit(visit, 0);
}

}  // namespace
}  // namespace varnelo::text
