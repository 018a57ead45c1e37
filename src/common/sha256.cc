#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace zelvo {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  // EVP_sha256() is a static description of the algorithm; EVP_Digest is a
  // one-shot init/update/final.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    std::abort();  // libcrypto cannot fail here short of memory exhaustion
  }
  return digest;
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return hex_lower(d.data(), d.size());
}

}  // namespace zelvo
