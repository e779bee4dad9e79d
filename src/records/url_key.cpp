#include "records/url_key.h"

// The one-shot MD5() is deprecated in OpenSSL 3 in favour of EVP, but EVP
// would bring up OpenSSL's provider machinery for it: about 2 MB of the
// library resident for good, and a provider lookup on every call, for one
// fixed digest that needs neither.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <array>

namespace varnelo::records {

std::string getMD5(std::string_view text) {
    std::array<unsigned char, MD5_DIGEST_LENGTH> digest{};
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0f];
    }
    return hex;
}

}  // namespace varnelo::records
