/*
 * Feeds the pieces in order into one GLib checksum, so the digest equals that of their
 * concatenation.
 */
#include <glib.h>

#include "linux/glib/glib_handles.h"
#include "platform/md5.h"

namespace varnelo::platform {

Md5Digest md5(std::span<const std::string_view> pieces) {
    const glib::GChecksumPtr checksum(g_checksum_new(G_CHECKSUM_MD5));
    for (const std::string_view piece : pieces) {
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(piece.data()),
                          static_cast<gssize>(piece.size()));
    }
    Md5Digest digest{};
    // GLib reads this as the room in the buffer and overwrites it with the bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    return digest;
}

}  // namespace varnelo::platform
