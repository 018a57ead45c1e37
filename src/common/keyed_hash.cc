/*
 * Fills the process key from getrandom once, mixing in the clock if that falls short.
 */
#include "common/keyed_hash.h"

#include <sys/random.h>

#include <chrono>

namespace zelvo {

namespace {

HashKey draw_key() {
  HashKey key{};
  unsigned char* out = reinterpret_cast<unsigned char*>(&key);
  std::size_t got = 0;
  while (got < sizeof key) {
    // getrandom may deliver fewer bytes than asked, so each call continues at the first unfilled
    // byte.
    ssize_t r = getrandom(out + got, sizeof key - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < sizeof key) {
    // No random source: a key from the clock still differs between processes.
    const auto t = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 ^= hash_mix(t, 0x9e3779b97f4a7c15ull);
    key.k1 ^= hash_mix(t ^ reinterpret_cast<std::uintptr_t>(&key), 0xe7037ed1a0b428dbull);
  }
  // An odd k1 is never zero; a zero factor would make hash_mix return 0.
  key.k1 |= 1;
  return key;
}

}  // namespace

const HashKey& process_hash_key() {
  static const HashKey key = draw_key();
  return key;
}

}  // namespace zelvo
