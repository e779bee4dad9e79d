#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::text {

enum class Plus {
    Kept,   // in a path "+" is itself
    Blank,  // in a query component "+" stands for a blank
};

// Decodes "%XX" to its byte; nothing for a "%" that is not followed by two
// hexadecimal digits. Bytes pass through undecoded as text.
std::optional<std::string> percentDecode(std::string_view text, Plus plus);

// Percent-encodes a decoded path for a Location header: every byte but ASCII
// letters, digits and -_.~$&+,/:;=@ becomes "%XX".
std::string percentEncodePath(std::string_view path);

}  // namespace varnelo::text
