/*
 * Draws kSecretBytes random bytes from the system's generator and returns them as text through
 * hexText.
 */
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdlib>

#include "platform/secret_token.h"
#include "platform/secret_token_text.h"

namespace varnelo::platform {

std::string secretToken() {
    std::array<unsigned char, kSecretBytes> bytes{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Ends the process, so that no caller gets a token from an unfilled buffer.
        std::abort();
    }
    return hexText(bytes);
}

}  // namespace varnelo::platform
