/*
 * Hashes the bytes without normalising them, so two spellings of one URL get two keys.
 */
#include "store/url_key.h"

#include "platform/md5.h"

namespace varnelo::store {

std::string getMD5(std::string_view text) { return platform::toHex(platform::md5(text)); }

}  // namespace varnelo::store
