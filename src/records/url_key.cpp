/*
 * Hashes a text with MD5 and returns the digest as hex, the form in which records are keyed.
 */
#include "records/url_key.h"

#include "platform/md5.h"

namespace varnelo::records {

std::string getMD5(std::string_view text) { return platform::toHex(platform::md5(text)); }

}  // namespace varnelo::records
