#include "tools/songlib-server/song_bytes.h"

namespace songlib {

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void FillSongBytes(std::uint64_t seed, int songId, std::uint64_t offset, unsigned char* out,
                   std::size_t count) {
  // Counter mode: 8-byte word i of the file is Mix64(key + i), so a range starts anywhere.
  const std::uint64_t key = Mix64(seed ^ (static_cast<std::uint64_t>(songId) << 32));
  std::uint64_t word = offset / 8;
  unsigned shift = static_cast<unsigned>(offset % 8);
  std::uint64_t value = Mix64(key + word);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * shift));
    if (++shift == 8) {
      shift = 0;
      value = Mix64(key + ++word);
    }
  }
}

}  // namespace songlib
