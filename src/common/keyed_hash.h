// Keyed hashing for hash tables whose keys come from callers: every process
// draws its own random key from the operating system on first use, so that no
// caller can choose keys that collide in every process.
//
// The mixing is the folded 128-bit multiply of wyhash; it is fast and spreads
// every input bit, and with a secret key a caller cannot aim at one bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelvo {

struct HashKey {
  std::uint64_t k0, k1;
};

// The key of this process, drawn once.
const HashKey& process_hash_key();

inline std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// The same as keyed_hash(value) with the process key `k` fetched by the caller
// (a table that hashes in a loop keeps a copy).
inline std::uint64_t keyed_hash(std::uint64_t value, const HashKey& k) {
  return hash_mix(value ^ k.k0, k.k1 ^ 0x9e3779b97f4a7c15ull);
}

inline std::uint64_t keyed_hash(std::uint64_t value) {
  return keyed_hash(value, process_hash_key());
}

inline std::uint64_t keyed_hash(std::string_view bytes) {
  const HashKey& k = process_hash_key();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint64_t h = k.k0 ^ hash_mix(n ^ 0xa0761d6478bd642full, k.k1);
  while (n >= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = hash_mix(a ^ k.k1 ^ h, b ^ k.k0);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) a |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return hash_mix(h ^ a ^ k.k1, b ^ k.k0 ^ bytes.size());
}

}  // namespace zelvo
