// The bytes of a demo song file, generated on the fly: any byte range can be produced without the
// bytes before it, so the server never keeps a song in memory and tests can recompute any part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace songlib {

// Writes `count` bytes of song `songId`'s file, starting at `offset`, into `out`. The same seed,
// song and offset always give the same bytes.
void FillSongBytes(std::uint64_t seed, int songId, std::uint64_t offset, unsigned char* out,
                   std::size_t count);

// A well-mixed 64-bit value of `x` (SplitMix64's finaliser); the catalogue draws its choices
// from it as well.
std::uint64_t Mix64(std::uint64_t x);

}  // namespace songlib
