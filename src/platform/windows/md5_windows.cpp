#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/md5.h"

namespace varnelo::platform {
namespace {

struct ProviderCloser {
    void operator()(BCRYPT_ALG_HANDLE provider) const { BCryptCloseAlgorithmProvider(provider, 0); }
};
struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};
using Provider = std::unique_ptr<void, ProviderCloser>;
using Hash = std::unique_ptr<void, HashDestroyer>;

// MD5 never fails on a working system; if it does, the request that needed it
// fails (the recovery layer answers 500) rather than getting a wrong key.
void check(NTSTATUS status, const char* step) {
    if (!BCRYPT_SUCCESS(status)) {
        throw std::runtime_error(std::string("MD5: ") + step + " failed with status " +
                                 std::to_string(static_cast<unsigned long>(status)));
    }
}

// One provider for the process, shared by every thread (the system allows
// that); opening it is the costly part. The ready-made
// BCRYPT_MD5_ALG_HANDLE would spare it, but mingw-w64 10 does not have it.
BCRYPT_ALG_HANDLE provider() {
    static const Provider md5Provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        check(BCryptOpenAlgorithmProvider(&opened, BCRYPT_MD5_ALGORITHM, nullptr, 0), "opening the provider");
        return Provider(opened);
    }();
    return md5Provider.get();
}

}  // namespace

Md5Digest md5(std::span<const std::string_view> pieces) {
    BCRYPT_HASH_HANDLE created = nullptr;
    check(BCryptCreateHash(provider(), &created, nullptr, 0, nullptr, 0, 0), "creating a hash");
    const Hash hash(created);
    for (std::string_view bytes : pieces) {
        // The length is a ULONG: longer input goes in parts.
        while (!bytes.empty()) {
            const auto part = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
            check(BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), part, 0),
                  "hashing");
            bytes.remove_prefix(part);
        }
    }
    Md5Digest digest{};
    check(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0), "finishing");
    return digest;
}

}  // namespace varnelo::platform
