#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace varnelo::platform {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of the pieces one after another, from the
// system's own implementation (GLib's on Linux, the system's cryptography
// provider on Windows).
Md5Digest md5(std::span<const std::string_view> pieces);

inline Md5Digest md5(std::string_view bytes) { return md5(std::span(&bytes, 1)); }

// The digest as 32 lowercase hexadecimal digits.
std::string toHex(const Md5Digest& digest);

}  // namespace varnelo::platform
