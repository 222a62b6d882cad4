// MD5 digests (content fingerprints of shared files, the machine identifier).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::string_view data);

// Incremental MD5 for data that arrives in pieces (files read block by block).
class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  void Update(std::string_view data);
  Md5Digest Finish();  // the hasher starts over afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest as 32 hexadecimal digits, lower case unless `upperCase`.
std::string Md5Hex(const Md5Digest& digest, bool upperCase = false);

}  // namespace platform
