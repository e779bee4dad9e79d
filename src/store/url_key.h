#pragma once

#include <string>
#include <string_view>

namespace varnelo::store {

// The key a record is stored and looked up under: the MD5 digest of the URL's
// bytes exactly as received, as 32 lowercase hexadecimal digits. MD5 serves as
// a compact index key here, not as a security measure.
std::string getMD5(std::string_view text);

}  // namespace varnelo::store
