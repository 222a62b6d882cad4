/*
 * Checks the URL helpers against fixed inputs. ParseUrl splits a URL into scheme, credentials,
 * host, port, path and a remainder holding query and fragment, fills in a default port per scheme
 * and enforces length and port limits. Three escaping functions are also checked, and each has its
 * own rule for which characters become percent escapes and in which hex case. The tests share no
 * state.
 */
#include "client/web/url.h"

#include <gtest/gtest.h>

namespace tunehaul {
namespace {

TEST(UrlTest, ParsesPartsAndDefaults) {
  // The scheme keeps its case as written, and everything from the first '?' on lands in extra, the
  // fragment included.
  auto url = ParseUrl(u"HTTP://user:pw@example.com:8034/a/b.php?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, u"HTTP");
  EXPECT_EQ(url->userName, u"user");
  EXPECT_EQ(url->password, u"pw");
  EXPECT_EQ(url->host, u"example.com");
  EXPECT_EQ(url->port, 8034);
  EXPECT_EQ(url->path, u"/a/b.php");
  EXPECT_EQ(url->extra, u"?x=1#frag");

  // With neither port nor path, an http URL gets port 80 and the path '/'.
  url = ParseUrl(u"http://example.com");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port, 80);
  EXPECT_EQ(url->path, u"/");

  // A query straight after the host still gets the '/' path, so extra starts at '?'.
  url = ParseUrl(u"gopher://h?q");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port, 70);
  EXPECT_EQ(url->path, u"/");
  EXPECT_EQ(url->extra, u"?q");
  EXPECT_EQ(ParseUrl(u"socks://h")->port, 1080);
  // Schemes without a known default port, such as news or a made-up word, still parse, with port
  // 0.
  EXPECT_EQ(ParseUrl(u"news://h")->port, 0);
  EXPECT_EQ(ParseUrl(u"word://h")->port, 0);

  // For file URLs '?' and '#' are not split off: the whole remainder stays in the path.
  url = ParseUrl(u"file:///tmp/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, u"/tmp/a?b#c");
}

TEST(UrlTest, RejectsOverlongPartsAndBadPorts) {
  EXPECT_FALSE(ParseUrl(u"nocolon"));
  EXPECT_FALSE(ParseUrl(u":x"));
  // The scheme may be at most 32 characters: 33 fails and 32 passes.
  EXPECT_FALSE(ParseUrl(std::u16string(33, u'a') + u"://h/"));
  EXPECT_TRUE(ParseUrl(std::u16string(32, u'a') + u"://h/"));
  EXPECT_FALSE(ParseUrl(u"http://" + std::u16string(257, u'h') + u"/"));
  EXPECT_FALSE(ParseUrl(u"http://h/" + std::u16string(2048, u'p')));
  EXPECT_TRUE(ParseUrl(u"http://h/" + std::u16string(2047, u'p')));
  EXPECT_FALSE(ParseUrl(u"http://h/?" + std::u16string(2048, u'q')));
  // A port must be decimal, present whenever its colon is, and at most 65535.
  EXPECT_FALSE(ParseUrl(u"http://h:65536/"));
  EXPECT_FALSE(ParseUrl(u"http://h:8x/"));
  EXPECT_FALSE(ParseUrl(u"http://h:/"));
}

TEST(UrlTest, EscapeQueryUrl) {
  struct Case {
    std::u16string in;
    bool reserved;
    std::u16string out;
  };
  // With reserved set, '&', '=' and '/' are escaped as well; without it only unsafe, control and
  // non-ASCII characters are, in uppercase hex, and '%' itself becomes %25.
  const Case cases[] = {
      {u"%41", false, u"%2541"},
      {u"http://s/index.php?q=a b歌&f=1", false, u"http://s/index.php?q=a%20b%E6%AD%8C&f=1"},
      {u"a&b=c/d", true, u"a%26b%3Dc%2Fd"},
      {u"\"<>#{}|\\^~[]`", false, u"%22%3C%3E%23%7B%7D%7C%5C%5E%7E%5B%5D%60"},
      {u"\x01\x1f\x7f", false, u"%01%1F%7F"},
      {u"é😀", false, u"%C3%A9%F0%9F%98%80"},
      {u"$+,.:;?@-_!*()'", false, u"$+,.:;?@-_!*()'"},
  };
  for (const Case& c : cases) {
    // The input is printed as UTF-8 so that a failing case can be told apart.
    EXPECT_EQ(EscapeQueryUrl(c.in, c.reserved), c.out) << platform::WideToUtf8(c.in);
  }
}

TEST(UrlTest, EscapeNonAsciiKeepsAsciiAsItIs) {
  // Only characters from 0x7F up are escaped, as their UTF-8 bytes in uppercase hex, and the
  // result is a narrow string.
  EXPECT_EQ(EscapeNonAscii(u"a=b%c+d\\歌\x7f"), "a=b%c+d\\%E6%AD%8C%7F");
}

TEST(UrlTest, EscapeRequestUrlEscapesThePathAndKeepsTheQuery) {
  // Only the path is escaped, in lowercase hex, and its existing %41 is kept; the query keeps its
  // raw UTF-8 bytes and its %20.
  EXPECT_EQ(EscapeRequestUrl(u"http://h/a b/歌%41?q=歌&x=%20#f"),
            "http://h/a%20b/%e6%ad%8c%41?q=\xe6\xad\x8c&x=%20#f");
  // Blanks and line breaks in the query would break the request line.
  EXPECT_EQ(EscapeRequestUrl(u"http://h/p?user=a b\r\nX: y"), "http://h/p?user=a%20b%0d%0aX:%20y");
  // An over-long URL yields no result rather than a truncated one.
  EXPECT_FALSE(EscapeRequestUrl(u"http://h/" + std::u16string(2100, u'a')));
}

}  // namespace
}  // namespace tunehaul
