#include "platform/cipherbox.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/md5.h"

namespace platform {
namespace {

constexpr char kKey[] = "CCVZ420499316323";

std::vector<unsigned char> Encrypt(const std::string& plain, const char* key = kKey) {
  std::vector<unsigned char> out(plain.size() + kCipherMaxGrowth, 0);
  size_t len = out.size();
  EXPECT_TRUE(symmetry_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                               key, out.data(), &len));
  out.resize(len);
  return out;
}

TEST(Cipherbox, RoundTripsEveryLengthAndGrowsByAtMost32Bytes) {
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
  EXPECT_NE(Encrypt("secret"), Encrypt("secret"));
}

TEST(Cipherbox, RefusesWrongKeysDamagedDataAndSmallBuffers) {
  const auto cipher = Encrypt("password 密码");
  std::vector<unsigned char> out(cipher.size(), 0);
  size_t len = out.size();
  EXPECT_FALSE(
      symmetry_decrypt(cipher.data(), cipher.size(), "0000000000000000", out.data(), &len));
  EXPECT_EQ(len, 0u);
  len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size() - 1, kKey, out.data(), &len));
  len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), 16, kKey, out.data(), &len));  // IV only
  len = 2;  // the plain text does not fit
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size(), kKey, out.data(), &len));
  len = out.size();
  EXPECT_FALSE(symmetry_decrypt(cipher.data(), cipher.size(), "short", out.data(), &len));

  const std::string plain(20, 'x');
  std::vector<unsigned char> small(40, 0);  // needs 16 + 32
  len = small.size();
  EXPECT_FALSE(symmetry_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                kKey, small.data(), &len));
}

TEST(Cipherbox, HexadecimalTextIsUpperCaseAndReadsEitherCase) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
  EXPECT_EQ(Digest2String(bytes, 4), "00AB7FFF");
  unsigned char back[4] = {};
  EXPECT_EQ(String2Digest("00ab7fFF", back, 4), 4);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 4),
            std::vector<unsigned char>(bytes, bytes + 4));
  EXPECT_EQ(String2Digest("0G", back, 4), -1);
  EXPECT_EQ(String2Digest("ABC", back, 4), -1);
  EXPECT_EQ(String2Digest("0011223344", back, 4), -1);
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(Md5Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex(Md5("The quick brown fox jumps over the lazy dog"), true),
            "9E107D9D372BB6826BD81D3542A419D6");
  Md5Hasher hasher;
  hasher.Update("The quick brown fox ");
  hasher.Update("jumps over the lazy dog");
  EXPECT_EQ(hasher.Finish(), Md5("The quick brown fox jumps over the lazy dog"));
}

}  // namespace
}  // namespace platform
