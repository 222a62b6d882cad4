/*
 * Computes a file's 32-byte content fingerprint. ShareBlocksOf picks the block size and count from
 * the file size. FingerprintFile then reads the file once, block by block, and takes an MD5 of
 * each block, checking the stop event before every read. FingerprintFromDigests folds those
 * per-block digests into the two 16-byte halves. A read that comes up short fails the whole
 * fingerprint, so no partial result is ever returned.
 */
#include "fetchhub/share_fingerprint.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace fetchhub {
namespace {

constexpr std::int64_t kBlockUnit = 262144;       // 256 KiB ...
constexpr std::int64_t kSizeStep = 67108864;      // ... per started 64 MiB
constexpr std::int64_t kSmallFileLimit = 524288;  // up to here the middle block stands for the last
constexpr std::int64_t kReadChunk = 1024 * 1024;  // a block is read (and hashed) in pieces

std::string Hex(const platform::Md5Digest& digest) {
  return platform::Md5Hex(digest, /*upperCase=*/true);
}

}  // namespace

ShareBlockLayout ShareBlocksOf(std::int64_t size) {
  if (size <= 0) return {};
  // The block size grows by 256 KiB for each started 64 MiB. For 100 MiB (104857600 bytes),
  // (104857599 / 67108864) + 1 = 2, which gives 512 KiB blocks. A 1-byte file gets one 256 KiB
  // block.
  const std::int64_t blockSize = ((size - 1) / kSizeStep + 1) * kBlockUnit;
  // The count is rounded up, so a last partial block counts. For 100 MiB, 104857600 / 524288 = 200
  // exactly, with no partial block.
  return {blockSize, size / blockSize + (size % blockSize != 0 ? 1 : 0)};
}

ShareFingerprint FingerprintFromDigests(const std::vector<platform::Md5Digest>& blockDigests,
                                        std::int64_t size) {
  ShareFingerprint out{};
  // With no digests, the result is 32 zero bytes.
  if (blockDigests.empty()) return out;
  platform::Md5Hasher all;
  for (const platform::Md5Digest& d : blockDigests) {
    all.Update(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  const platform::Md5Digest first = all.Finish();
  // The middle index is count / 2, so 4 blocks use index 2. A single block is first, middle and
  // last at once.
  const platform::Md5Digest& middle = blockDigests[blockDigests.size() / 2];
  const platform::Md5Digest& last = size <= kSmallFileLimit ? middle : blockDigests.back();
  // This hashes 96 characters of text: three upper-case hexadecimal digests of 32 characters each,
  // joined in order.
  const platform::Md5Digest second =
      platform::Md5(Hex(blockDigests.front()) + Hex(middle) + Hex(last));
  std::copy(first.begin(), first.end(), out.begin());
  std::copy(second.begin(), second.end(), out.begin() + 16);
  return out;
}

platform::Result<FingerprintedFile> FingerprintFile(const std::filesystem::path& file,
                                                    const platform::ManualResetEvent* stop) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    return platform::Error{file.string() + " is not a regular file"};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return platform::Error{"cannot open " + file.string()};
  const std::uintmax_t rawSize = std::filesystem::file_size(file, ec);
  if (ec) return platform::Error{"cannot read the size of " + file.string(), ec.value()};
  if (rawSize == 0) return platform::Error{file.string() + " is empty"};
  const auto size = static_cast<std::int64_t>(rawSize);
  const ShareBlockLayout layout = ShareBlocksOf(size);

  std::vector<platform::Md5Digest> digests;
  digests.reserve(static_cast<size_t>(layout.blockCount));
  // The buffer is min(1 MiB, block size). Blocks of 512 KiB are read in one piece, while a 1 GiB
  // file has 4 MiB blocks and reads each in four 1 MiB chunks.
  std::string buffer(static_cast<size_t>(std::min(kReadChunk, layout.blockSize)), '\0');
  platform::Md5Hasher block;
  for (std::int64_t b = 0; b < layout.blockCount; ++b) {
    // The last block holds only what remains of the file, e.g. size - b × blockSize.
    std::int64_t left = std::min(layout.blockSize, size - b * layout.blockSize);
    while (left > 0) {
      // The stop event is checked before every chunk, so a stop takes effect within one chunk.
      if (stop != nullptr && stop->IsSet()) return platform::Error{"sharing stopped"};
      const std::int64_t want =
          std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
      in.read(buffer.data(), static_cast<std::streamsize>(want));
      const std::streamsize got = in.gcount();
      if (got <= 0) return platform::Error{file.string() + " ended early: it changed while read"};
      block.Update(std::string_view(buffer.data(), static_cast<size_t>(got)));
      left -= got;
      // A short read means the file ended before its recorded size. The bytes already hashed are
      // discarded along with the whole result.
      if (got < want) {
        return platform::Error{file.string() + " ended early: it changed while read"};
      }
    }
    digests.push_back(block.Finish());
  }
  return FingerprintedFile{size, FingerprintFromDigests(digests, size)};
}

}  // namespace fetchhub
