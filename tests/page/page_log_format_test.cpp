/*
 * Checks formatPageMessage, which fills printf-like verbs in the style of Go's fmt package from a
 * JSON array. The whole array is a single argument, and a mismatch appears as a marker inside the
 * text.
 */
#include "page/page_log_format.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace varnelo::page {
namespace {

TEST(PageLogFormat, TheListIsOneValue) {
    struct Case {
        const char* format;
        const char* list;
        const char* message;
    };
    // A verb that does not fit still uses up the list, so %z gives no EXTRA marker, while a lone %
    // at the end uses nothing and does. An unused empty list is not reported. Object keys are
    // printed in sorted order.
    for (const Case& c : {
             Case{"Hello %v", R"(["a", 1, true, null, 1.5, -2, 1e21])", "Hello [a 1 true <nil> 1.5 -2 1e+21]"},
             Case{"%s", R"(["x y", ["nested", 2]])", "[x y [nested 2]]"},
             Case{"%v", R"([{"b": 1, "a": "t"}])", "[{a:t b:1}]"},
             Case{"%d items", "[1, 2]", "[1 2] items"},
             Case{"%q", R"(["say \"hi\""])", R"(["say \"hi\""])"},
             Case{"100%% of %v", R"(["x"])", "100% of [x]"},
             Case{"%v", "[]", "[]"},
             Case{"plain", "[]", "plain"},
             Case{"", "[]", ""},
             // Nothing goes missing silently.
             Case{"%s and %s", R"(["a"])", "[a] and %!s(MISSING)"},
             Case{"no verb", R"(["a", 2])", "no verb%!(EXTRA [a 2])"},
             Case{"%d", "[1.5]", "%!d([1.5])"},
             Case{"%d", R"(["a"])", "%!d([a])"},
             Case{"%z", R"(["a"])", "%!z([a])"},
             Case{"ends in %", R"(["a"])", "ends in %!(NOVERB)%!(EXTRA [a])"},
         }) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatPageMessage(c.format, boost::json::parse(c.list).as_array()), c.message);
    }
}

}  // namespace
}  // namespace varnelo::page
