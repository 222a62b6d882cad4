/*
 * Wraps OpenSSL EVP AES-128-CBC so that enciphered data is the random IV followed by the
 * ciphertext, and decrypt reads its IV back from those first 16 bytes. RunCipher performs the
 * whole one-shot update and final pass into a scratch vector. The public functions check keys,
 * lengths and capacities around it and set *outLen to 0 before any failure can occur. The hex
 * helpers convert digests to and from upper-case text.
 */
#include "platform/cipherbox.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

// Both the AES block size and the IV length.
constexpr size_t kBlock = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// strlen is used, so a key with an embedded NUL counts as short.
bool ValidKey(const char* key) {
  return key != nullptr && std::strlen(key) == kCipherKeyLength;
}

// Runs the whole cipher over `in` into `result`; false when OpenSSL refuses (bad padding).
bool RunCipher(bool encrypt, const unsigned char* key, const unsigned char* iv,
               const unsigned char* in, size_t inLen, std::vector<unsigned char>& result) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  // Update plus final never yields more than the input plus one block.
  result.assign(inLen + kBlock, 0);
  int produced = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), result.data(), &produced, in, static_cast<int>(inLen)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), result.data() + produced, &tail) != 1) {
    return false;
  }
  result.resize(static_cast<size_t>(produced + tail));
  return true;
}

}  // namespace

// Capacity is checked up front. A bad digit found midway returns -1 with the earlier bytes already
// written. Example: "0aFf" writes 0x0A, 0xFF and returns 2.
int String2Digest(std::string_view hex, unsigned char* out, size_t outCapacity) {
  if (hex.size() % 2 != 0 || hex.size() / 2 > outCapacity) return -1;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigitValue(hex[i]);
    const int lo = HexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return static_cast<int>(hex.size() / 2);
}

std::string Digest2String(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

bool symmetry_encrypt(const unsigned char* in, size_t inLen, const char* key, unsigned char* out,
                      size_t* outLen) {
  if (outLen == nullptr) return false;
  const size_t capacity = *outLen;
  *outLen = 0;
  // The 1 GiB ceiling keeps the int length passed to EVP_CipherUpdate in range.
  if (!ValidKey(key) || (in == nullptr && inLen > 0) || inLen > (1u << 30)) return false;
  // IV plus padded ciphertext; padding always adds 1 to 16 bytes. Example: 16 input bytes need 16
  // + 32 = 48, and empty input needs 32.
  const size_t needed = kBlock + (inLen / kBlock + 1) * kBlock;
  if (capacity < needed || out == nullptr) return false;
  unsigned char iv[kBlock];
  if (RAND_bytes(iv, sizeof iv) != 1) return false;
  std::vector<unsigned char> cipher;
  // Supplies a non-null pointer when the input is empty.
  static const unsigned char kEmpty = 0;
  if (!RunCipher(true, reinterpret_cast<const unsigned char*>(key), iv, in ? in : &kEmpty, inLen,
                 cipher)) {
    return false;
  }
  std::memcpy(out, iv, kBlock);
  std::memcpy(out + kBlock, cipher.data(), cipher.size());
  *outLen = kBlock + cipher.size();
  return true;
}

bool symmetry_decrypt(const unsigned char* in, size_t inLen, const char* key, unsigned char* out,
                      size_t* outLen) {
  if (outLen == nullptr) return false;
  const size_t capacity = *outLen;
  *outLen = 0;
  // Needs an IV and at least one whole block.
  if (!ValidKey(key) || in == nullptr || inLen < 2 * kBlock || inLen % kBlock != 0 ||
      inLen > (1u << 30)) {
    return false;
  }
  std::vector<unsigned char> plain;
  if (!RunCipher(false, reinterpret_cast<const unsigned char*>(key), in, in + kBlock,
                 inLen - kBlock, plain)) {
    return false;
  }
  // Capacity is checked only after decrypting into the scratch vector, so out is untouched on any
  // failure.
  if (plain.size() > capacity || (out == nullptr && !plain.empty())) return false;
  if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
  *outLen = plain.size();
  return true;
}

}  // namespace platform
