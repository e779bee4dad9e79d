/*
 * Fixes the secret's size and its text form, two digits a byte with the high half first, so 32
 * bytes give 64 digits.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace varnelo::platform {

inline constexpr std::size_t kSecretBytes = 32;

inline std::string hexText(const std::array<unsigned char, kSecretBytes>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace varnelo::platform
