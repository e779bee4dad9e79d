#pragma once

#include <array>
#include <string_view>

namespace varnelo::platform {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of `bytes`, from the system's own implementation.
Md5Digest md5(std::string_view bytes);

}  // namespace varnelo::platform
