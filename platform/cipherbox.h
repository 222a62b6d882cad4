// cipherbox: the cipher the client keeps stored secrets with, and hexadecimal text for bytes.
// AES-128-CBC keyed by a 16-character text, a random 16-byte IV in front of the ciphertext and
// PKCS#7 padding, so enciphering lengthens the data by 17 to 32 bytes. Hexadecimal digits are
// upper case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kCipherKeyLength = 16;
// Enciphering never lengthens the data by more than this.
inline constexpr size_t kCipherMaxGrowth = 32;

// Turns hexadecimal text (either case) into bytes, 2 characters per byte. Returns the number of
// bytes written, or -1 when the text has an odd length, holds a character that is not a
// hexadecimal digit, or does not fit `outCapacity`.
int String2Digest(std::string_view hex, unsigned char* out, size_t outCapacity);

// Turns `count` bytes into upper-case hexadecimal text, 2 characters per byte.
std::string Digest2String(const unsigned char* bytes, size_t count);

// Enciphers `inLen` bytes with the 16-character `key`. `*outLen` holds the capacity of `out` on
// entry and the produced length on return. False (and `*outLen` 0) when the key is not 16
// characters, the output does not fit, or the cipher fails.
bool symmetry_encrypt(const unsigned char* in, size_t inLen, const char* key, unsigned char* out,
                      size_t* outLen);

// The inverse of symmetry_encrypt. False (and `*outLen` 0) when the key is wrong in length, the
// input is not a whole number of blocks after its IV, the padding is invalid (wrong key or
// damaged data), or the result does not fit.
bool symmetry_decrypt(const unsigned char* in, size_t inLen, const char* key, unsigned char* out,
                      size_t* outLen);

}  // namespace platform
