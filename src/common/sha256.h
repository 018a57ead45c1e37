// SHA-256 digests (FIPS 180-4) written as 64 lowercase hexadecimal characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Lowercase hexadecimal form of a byte string.
std::string hex_lower(const std::uint8_t* data, std::size_t size);

}  // namespace zelvo
