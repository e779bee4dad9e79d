/*
 * Writes two digits for each byte, high half first, so 0x0a becomes "0a" and keeps its zero.
 */
#include "platform/md5.h"

namespace varnelo::platform {

std::string toHex(const Md5Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0f];
    }
    return hex;
}

}  // namespace varnelo::platform
