/*
 * Tests the symmetric cipher helpers, the hex conversions and MD5. Encrypt sizes its output as the
 * plain length plus kCipherMaxGrowth and trims it to the length the cipher reports; decrypt calls
 * pass their buffer size the same way, as an in-out length. Cases cover round trips, a fresh IV
 * per call, refusal of wrong keys, damaged input and small buffers, and known MD5 digests.
 */
#include "platform/cipherbox.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/md5.h"

namespace platform {
namespace {

constexpr char kKey[] = "CCVZ420499316323";

std::vector<unsigned char> Encrypt(const std::string& plain, const char* key = kKey) {
  // symmetry_encrypt reads the buffer size from len and writes back the number of bytes produced,
  // so the vector is trimmed to it.
  std::vector<unsigned char> out(plain.size() + kCipherMaxGrowth, 0);
  size_t len = out.size();
  EXPECT_TRUE(symmetry_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                               key, out.data(), &len));
  out.resize(len);
  return out;
}

TEST(Cipherbox, RoundTripsEveryLengthAndGrowsByAtMost32Bytes) {
  // Lengths sit just below, at and above 16 and 32, so padding is exercised whether or not the
  // text ends on a block edge.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 100}) {
    const std::string plain(n, 'p');
    const auto cipher = Encrypt(plain);
    EXPECT_LE(cipher.size(), n + kCipherMaxGrowth);
    EXPECT_GT(cipher.size(), n);
    std::vector<unsigned char> back(cipher.size(), 0);
    size_t len = back.size();
    ASSERT_TRUE(symmetry_decrypt(cipher.data(), cipher.size(), kKey, back.data(), &len));
    EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<long>(len)), plain);
  }
}

TEST(Cipherbox, RandomIvMakesEachCiphertextDifferent) {
  // Equal inputs encrypt differently, so ciphertexts cannot be compared to compare texts.
  EXPECT_NE(Encrypt("secret"), Encrypt("secret"));
}

TEST(Cipherbox, RefusesWrongKeysDamagedDataAndSmallBuffers) {
  const std::string plain = "password 密码";
  // Without room for a tag, a wrong key is caught by the padding check alone, which random bytes
  // pass about once in 256 tries: it must never give the text back, and must refuse it mostly.
  int refused = 0;
  for (int i = 0; i < 64; ++i) {
    const auto other = Encrypt(plain);
    std::vector<unsigned char> wrong(other.size(), 0);
    size_t wrongLen = wrong.size();
    if (!symmetry_decrypt(other.data(), other.size(), "0000000000000000", wrong.data(),
                          &wrongLen)) {
      ++refused;
      EXPECT_EQ(wrongLen, 0u);
    } else {
      EXPECT_NE(std::string(wrong.begin(), wrong.begin() + static_cast<long>(wrongLen)), plain);
    }
  }
  // At one false pass in about 256, 64 tries pass falsely about 0.25 times on average, so
  // requiring 56 refusals leaves wide margin.
  EXPECT_GE(refused, 56);
  const auto cipher = Encrypt(plain);
  std::vector<unsigned char> out(cipher.size(), 0);
  size_t len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size() - 1, kKey, out.data(), &len));
  len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), 16, kKey, out.data(), &len));  // IV only
  len = 2;  // the plain text does not fit
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size(), kKey, out.data(), &len));
  len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size(), "short", out.data(), &len));

  const std::string twenty(20, 'x');
  std::vector<unsigned char> small(40, 0);  // needs 16 + 32
  len = small.size();
  EXPECT_FALSE(symmetry_encrypt(reinterpret_cast<const unsigned char*>(twenty.data()),
                                twenty.size(), kKey, small.data(), &len));
}

TEST(Cipherbox, HexadecimalTextIsUpperCaseAndReadsEitherCase) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
  EXPECT_EQ(Digest2String(bytes, 4), "00AB7FFF");
  unsigned char back[4] = {};
  EXPECT_EQ(String2Digest("00ab7fFF", back, 4), 4);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 4),
            std::vector<unsigned char>(bytes, bytes + 4));
  // String2Digest returns -1 for a non-hex digit, an odd digit count, or more bytes than the
  // buffer holds; "0011223344" is five bytes for four.
  EXPECT_EQ(String2Digest("0G", back, 4), -1);
  EXPECT_EQ(String2Digest("ABC", back, 4), -1);
  EXPECT_EQ(String2Digest("0011223344", back, 4), -1);
}

TEST(Md5, KnownDigests) {
  // Md5Hex gives lower case by default and upper case when its second argument is true.
  EXPECT_EQ(Md5Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex(Md5("The quick brown fox jumps over the lazy dog"), true),
            "9E107D9D372BB6826BD81D3542A419D6");
  // Feeding the text in two parts must give the same digest as hashing it whole.
  Md5Hasher hasher;
  hasher.Update("The quick brown fox ");
  hasher.Update("jumps over the lazy dog");
  EXPECT_EQ(hasher.Finish(), Md5("The quick brown fox jumps over the lazy dog"));
}

}  // namespace
}  // namespace platform
