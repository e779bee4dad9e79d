#include "platform/md5.h"

// The one-shot MD5() is deprecated in OpenSSL 3 in favour of EVP, but EVP
// would bring up OpenSSL's provider machinery for it: about 2 MB of the
// library resident for good, and a provider lookup on every call, for one
// fixed digest that needs neither.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace varnelo::platform {

static_assert(MD5_DIGEST_LENGTH == Md5Digest{}.size());

Md5Digest md5(std::string_view bytes) {
    Md5Digest digest{};
    MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace varnelo::platform
