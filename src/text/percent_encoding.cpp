/*
 * Decodes and encodes percent escapes through Boost.URL, wrapping its views around the caller's
 * bytes without copying them first.
 */
#include "text/percent_encoding.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>

namespace varnelo::text {

std::optional<std::string> percentDecode(std::string_view text, Plus plus) {
    const auto valid = boost::urls::make_pct_string_view(boost::urls::string_view(text.data(), text.size()));
    if (!valid) return std::nullopt;
    boost::urls::encoding_opts options;
    // "a%2Bb" gives "a+b" either way; the option touches only a bare "+".
    options.space_as_plus = plus == Plus::Blank;
    return valid->decode(options);
}

std::string percentEncodePath(std::string_view path) {
    // '%' is not kept, so it is encoded as well: "a b%" becomes "a%20b%25".
    static constexpr boost::urls::grammar::lut_chars kKept =
        boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-_.~$&+,/:;=@";
    return boost::urls::encode(boost::urls::string_view(path.data(), path.size()), kKept);
}

}  // namespace varnelo::text
