/*
 * Fills the whole buffer from getrandom before any of it becomes text.
 */
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/secret_token.h"
#include "platform/secret_token_text.h"

namespace varnelo::platform {

std::string secretToken() {
    std::array<unsigned char, kSecretBytes> bytes{};
    std::size_t filled = 0;
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is filled.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) std::abort();
        filled += static_cast<std::size_t>(got);
    }
    return hexText(bytes);
}

}  // namespace varnelo::platform
