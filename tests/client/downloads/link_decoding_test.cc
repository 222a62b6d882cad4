#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/downloads/download_names.h"
#include "client/downloads/service_connection.h"
#include "platform/cipherbox.h"
#include "platform/text.h"

namespace tunehaul {
namespace {

using platform::WString;

// The hex text of `body` enciphered with `key`, as the catalogue stores it.
std::string Encipher(const std::string& body, const char* key) {
  std::vector<unsigned char> out(body.size() + platform::kCipherMaxGrowth);
  size_t outLen = out.size();
  EXPECT_TRUE(platform::symmetry_encrypt(reinterpret_cast<const unsigned char*>(body.data()),
                                         body.size(), key, out.data(), &outLen));
  return platform::Digest2String(out.data(), outLen);
}

WString Protected(const std::string& scheme, const std::string& hex) {
  return platform::Utf8ToWide(scheme + hex + ":lumadi");
}

TEST(LinkDecodingTest, ProtectedLinkDecodesToItsBody) {
  const std::string hex = Encipher("127.0.0.1:8080/Songs/First Song.mkv", downloads::kLinkKey);
  auto link = DecodeProtectedLink(Protected("zipfetch://", hex));
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, u"zipfetch://127.0.0.1:8080/Songs/First Song.mkv");

  // Capital scheme and lower-case hex are recognised; the body keeps its letter case.
  std::string lowerHex = hex;
  for (char& c : lowerHex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const WString capital = Protected("ZIPFETCH://", lowerHex);
  EXPECT_TRUE(IsProtectedLink(capital));
  link = PrepareServiceLink(capital);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, u"zipfetch://127.0.0.1:8080/Songs/First Song.mkv");
}

TEST(LinkDecodingTest, NonAsciiBodySurvives) {
  const std::string body = "host/노래/歌曲.mp4";
  auto link = DecodeProtectedLink(Protected("zipfetch://", Encipher(body, downloads::kLinkKey)));
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, platform::Utf8ToWide("zipfetch://" + body));
}

TEST(LinkDecodingTest, BadProtectedLinksFailClearly) {
  const std::string good = Encipher("host/a.mkv", downloads::kLinkKey);
  const WString cases[] = {
      Protected("zipfetch://", Encipher("host/a.mkv", "0123456789abcdef")),  // wrong key
      Protected("zipfetch://", good.substr(0, good.size() - 1)),             // odd length
      Protected("zipfetch://", "ZZ" + good.substr(2)),                       // not hex
      Protected("zipfetch://", good.substr(0, good.size() - 2)),             // cut short
      Protected("zipfetch://", ""),                                          // no body
      platform::Utf8ToWide("zipfetch://" + good),                            // no suffix
      platform::Utf8ToWide("zipfetch:lumadi"),                               // too short
      platform::Utf8ToWide("http://x/zipfetch://" + good + ":lumadi"),       // scheme not first
  };
  for (const WString& link : cases) {
    const auto decoded = DecodeProtectedLink(link);
    EXPECT_FALSE(decoded) << platform::WideToUtf8(link);
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message.empty());
    }
  }
  // A link detected as protected that does not decode is not passed on in any form.
  EXPECT_FALSE(PrepareServiceLink(cases[0]));
}

TEST(LinkDecodingTest, PlainLinksGoLowerCased) {
  struct Case {
    const char16_t* link;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"HTTP://Host.Example/Songs/ABC.MKV", u"http://host.example/songs/abc.mkv"},
      {u"ftp://h/x.mp4", u"ftp://h/x.mp4"},
      // ":lumadi" first, or the scheme missing: not protected.
      {u":lumadi/zipfetch://AB", u":lumadi/zipfetch://ab"},
      {u"http://h/AB:lumadi", u"http://h/ab:lumadi"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IsProtectedLink(c.link));
    const auto link = PrepareServiceLink(c.link);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, c.expected);
  }
}

}  // namespace
}  // namespace tunehaul
