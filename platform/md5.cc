/*
 * Computes MD5 through OpenSSL's EVP digest interface. Each hasher owns one digest context: Update
 * feeds it, and Finish returns the 16-byte digest and then initialises the context again for a new
 * message. Md5 hashes a single buffer, and Md5Hex spells a digest as two hex digits per byte.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

struct Md5Hasher::State {
  State() : ctx(EVP_MD_CTX_new()) {}
  ~State() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx;
};

Md5Hasher::Md5Hasher() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
}

Md5Hasher::~Md5Hasher() = default;

void Md5Hasher::Update(std::string_view data) {
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

Md5Digest Md5Hasher::Finish() {
  Md5Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
  return digest;
}

Md5Digest Md5(std::string_view data) {
  Md5Hasher hasher;
  hasher.Update(data);
  return hasher.Finish();
}

std::string Md5Hex(const Md5Digest& digest, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (auto b : digest) {
    // The high nibble comes first: byte 0xA7 gives 'a' then '7'.
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace platform
