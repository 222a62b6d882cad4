// Share fingerprints: the block layout, and whole fingerprints of generated files against
// digests computed once with md5sum (never with the code under test).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fetchhub/share_fingerprint.h"
#include "platform/md5.h"
#include "tests/support/sandbox.h"

namespace fetchhub {
namespace {

// The test files: xorshift32 (x ^= x << 13; x ^= x >> 17; x ^= x << 5) from the seed, each step
// giving 4 bytes little-endian, the file taking the first `size` bytes. The goldens below were
// made from the same bytes with `split -b <block size>`, `md5sum` of each piece, `md5sum` of the
// concatenated binary digests (first half) and of the upper-case hex text of the first, middle
// and last pieces' digests (second half).
void WriteGenerated(const std::filesystem::path& file, std::uint32_t seed, std::int64_t size) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> chunk;
  chunk.reserve(1 << 20);
  std::uint32_t x = seed;
  for (std::int64_t i = 0; i < size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const char bytes[4] = {static_cast<char>(x), static_cast<char>(x >> 8),
                           static_cast<char>(x >> 16), static_cast<char>(x >> 24)};
    chunk.insert(chunk.end(), bytes, bytes + std::min<std::int64_t>(4, size - i));
    if (chunk.size() >= (1 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

std::string Hex(const ShareFingerprint& f) {
  platform::Md5Digest a{};
  platform::Md5Digest b{};
  std::copy(f.begin(), f.begin() + 16, a.begin());
  std::copy(f.begin() + 16, f.end(), b.begin());
  return platform::Md5Hex(a) + platform::Md5Hex(b);
}

TEST(ShareFingerprintTest, BlocksAre256KiBPerStarted64MiB) {
  struct Case {
    std::int64_t size;
    std::int64_t blockSize;
    std::int64_t blockCount;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 262144, 1},
      {262144, 262144, 1},
      {262145, 262144, 2},
      {600000, 262144, 3},
      {67108864, 262144, 256},
      {67108865, 524288, 129},
      {104857600, 524288, 200},        // 100 MiB
      {107374182400, 419430400, 256},  // 100 GiB: blocks of 1600 x 256 KiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const ShareBlockLayout layout = ShareBlocksOf(c.size);
    EXPECT_EQ(layout.blockSize, c.blockSize);
    EXPECT_EQ(layout.blockCount, c.blockCount);
  }
}

TEST(ShareFingerprintTest, MatchesDigestsMadeWithMd5sum) {
  struct Case {
    std::uint32_t seed;
    std::int64_t size;
    const char* fingerprint;  // 64 hex digits
  };
  const Case cases[] = {
      // One block: the second half hashes the same digest's text three times.
      {1, 262144, "82179764410b4e629adbba6decab8850b3fd49707b286b5014e63e5178d186aa"},
      // Three blocks, the last one short; the last block's digest is the third text.
      {2, 600000, "2d64c6d1489ccb5f23c4458770cdae99ada70676a9539b7cee1fc8fe792e0ccc"},
      // 100 MiB: 200 blocks of 512 KiB, the middle one is block 100.
      {3, 104857600, "0625ba1272bc7cf5a64b331f7f3070653324988a79c034f29699629c36b77391"},
  };
  testsupport::Sandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path file = box.root() / ("f" + std::to_string(c.seed));
    WriteGenerated(file, c.seed, c.size);
    auto result = FingerprintFile(file, nullptr);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->size, c.size);
    EXPECT_EQ(Hex(result->fingerprint), c.fingerprint);
    std::filesystem::remove(file);
  }
}

TEST(ShareFingerprintTest, FilesThatCannotBeFingerprintedAreRefused) {
  testsupport::Sandbox box;
  testsupport::WriteBytes(box.root() / "empty", "");
  std::filesystem::create_directories(box.root() / "dir");
  for (const char* name : {"empty", "dir", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FingerprintFile(box.root() / name, nullptr).ok());
  }
  // A stop asked for while reading ends the work.
  testsupport::WriteBytes(box.root() / "small", "abc");
  platform::ManualResetEvent stop(true);
  EXPECT_FALSE(FingerprintFile(box.root() / "small", &stop).ok());
}

}  // namespace
}  // namespace fetchhub
