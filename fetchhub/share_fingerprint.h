// The content fingerprint of a shared file: 32 bytes handed to the sharing engine with the path
// and the size. The file is cut into blocks of 256 KiB per started 64 MiB of size (so never
// more than 256 blocks); bytes 0-15 are the MD5 of the blocks' MD5 digests in order, bytes 16-31
// the MD5 of the upper-case hexadecimal text of the first, the middle (index count / 2) and the
// last block's digests (files of at most 512 KiB use the middle block in place of the last).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/md5.h"
#include "platform/result.h"
#include "platform/sync.h"

namespace fetchhub {

struct ShareBlockLayout {
  std::int64_t blockSize = 0;
  std::int64_t blockCount = 0;
};
// The blocks of a file of `size` bytes (size > 0; a size of 0 has no blocks).
ShareBlockLayout ShareBlocksOf(std::int64_t size);

using ShareFingerprint = std::array<std::uint8_t, 32>;

// The fingerprint from the per-block digests of a file of `size` bytes.
ShareFingerprint FingerprintFromDigests(const std::vector<platform::Md5Digest>& blockDigests,
                                        std::int64_t size);

struct FingerprintedFile {
  std::int64_t size = 0;
  ShareFingerprint fingerprint{};
};

// Reads `file` once, block by block, and fingerprints it. Fails for a file that cannot be
// opened, an empty file, a file that shrinks while it is read, and when `stop` is set between
// two reads (the share thread is ending).
platform::Result<FingerprintedFile> FingerprintFile(const std::filesystem::path& file,
                                                    const platform::ManualResetEvent* stop);

}  // namespace fetchhub
