#include "records/url_key.h"

#include "platform/md5.h"

namespace varnelo::records {

std::string getMD5(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const platform::Md5Digest digest = platform::md5(text);
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0f];
    }
    return hex;
}

}  // namespace varnelo::records
