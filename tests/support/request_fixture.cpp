/*
 * Builds a GET request in memory, runs it through a chain of handlers on a local connection
 * without a socket, and returns the captured response.
 */
#include "support/request_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "http/request_target.h"
#include "support/local_loop.h"

namespace varnelo::testing {

std::string queryEscape(std::string_view value) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : value) {
        // Made unsigned because isalnum is undefined for negative values and the shift needs 0 to
        // 255. Byte 0xE5 becomes "%E5": 14 picks 'E', 5 picks '5'.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

http::Response serveGet(const std::vector<http::Handler>& chain, std::string_view target, const Headers& headers) {
    http::Request request(boost::beast::http::verb::get, target, 11);
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    for (const auto& [name, value] : headers) request.insert(name, value);

    const auto parsed = http::parseRequestTarget(target);
    // EXPECT rather than ASSERT, since this function returns a value; a target that fails to parse
    // is reported and then served with an empty path.
    EXPECT_TRUE(parsed) << target;
    return serveLocally(request, parsed ? parsed->path : "", parsed ? parsed->rawQuery : "",
                        [&chain](http::RequestContext& ctx) {
                            ctx.run(chain);
                            ctx.finish();
                        })
        .response;
}

}  // namespace varnelo::testing
