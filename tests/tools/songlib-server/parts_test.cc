// The server's own parts that need no running server: form decoding, fault switches, and the
// catalogue's promises that the replies depend on.
#include <gtest/gtest.h>

#include <set>

#include "tests/tools/songlib-server/test_helpers.h"
#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/faults.h"
#include "tools/songlib-server/form.h"
#include "tools/songlib-server/json_text.h"

namespace songlibtest {
namespace {

// PercentDecode decodes each %XX once and leaves a percent sign without two hex digits as it
// stands, so "%2541" yields "%41", not "A", while "100%", "%4" and "%zz1" come back unchanged;
// either case of hex works and "+" stays "+".
TEST(SongLibForm, DecodesAsTheClientEncodes) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"%E6%AD%8C", "歌"}, {"%e6%ad%8c", "歌"},
      {"a+b", "a+b"},   {"100%", "100%"},    {"%4", "%4"},
      {"%zz1", "%zz1"}, {"%2541", "%41"},    {"\xE6\xAD\x8C", "歌"},  // raw UTF-8 passes through
  };
  for (const Case& c : cases) EXPECT_EQ(songlib::PercentDecode(c.text), c.decoded) << c.text;

  // The query is split on "&" before values are decoded, so "a%26b%3Dc" stays one value, "a&b=c";
  // a bare "x" still becomes a key, and "=v" files "v" under the empty key.
  const auto form = songlib::ParseForm("uid=a&pwd=&x&uid=second&downfile=a%26b%3Dc&=v&&");
  EXPECT_EQ(songlib::FormValue(form, "uid"), "a") << "the first value of a repeated key";
  EXPECT_EQ(songlib::FormValue(form, "pwd"), "");
  EXPECT_EQ(form.count("x"), 1u);
  EXPECT_EQ(songlib::FormValue(form, "downfile"), "a&b=c");
  EXPECT_EQ(songlib::FormValue(form, ""), "v");
  EXPECT_EQ(songlib::FormValue(form, "missing"), "");
  // With the second argument set, "+" reads as a space, which PercentDecode alone does not do.
  EXPECT_EQ(songlib::FormValue(songlib::ParseForm("uid=Karaoke+Bar", true), "uid"), "Karaoke Bar");
}

// A spec is comma-separated key=value pairs; the test expects rules to match by path prefix
// regardless of case, and a rule with a count to retire after that many matches.
TEST(SongLibFaults, SpecsParseAndRulesMatchByPathPrefix) {
  platform::Result<songlib::FaultRule> rule =
      songlib::ParseFaultText("path=/Index.php,delay=10,drop=0,json=numbers,chunked=1,count=2");
  ASSERT_TRUE(rule) << rule.error().message;
  EXPECT_EQ(rule->delayMs, 10);
  EXPECT_EQ(rule->dropAfter, 0);
  EXPECT_EQ(rule->json, songlib::JsonFault::kNumbers);
  EXPECT_TRUE(rule->chunked);

  EXPECT_EQ(songlib::ParseFaultText("json=trailing")->json, songlib::JsonFault::kTrailing);
  EXPECT_EQ(songlib::ParseFaultText("json=second")->json, songlib::JsonFault::kSecond);
  const auto unknownJson = songlib::ParseFaultText("json=third");
  ASSERT_FALSE(unknownJson);
  EXPECT_NE(unknownJson.error().message.find("trailing or second"), std::string::npos);

  // Each must be refused: empty text, a key without "=", an empty key, a negative delay, statuses
  // 99 and 600, chunked other than 0 or 1, a zero count or piece, a number with trailing letters,
  // an empty json value, and "size=1".
  for (const char* bad : {"", "delay", "=1", "delay=-1", "status=99", "status=600", "chunked=2",
                          "count=0", "piece=0", "drop=1x", "json=", "size=1"}) {
    EXPECT_FALSE(songlib::ParseFaultText(bad)) << bad;
  }

  songlib::FaultTable table;
  table.Add(*rule);
  table.Add(*songlib::ParseFaultText("status=500"));  // every path
  // "/speed.php" misses the first rule's path, so the status-only rule answers, and it sets no
  // chunked flag.
  EXPECT_FALSE(table.Take("/speed.php")->chunked) << "the catch-all rule";
  EXPECT_TRUE(table.Take("/INDEX.PHP")->chunked);
  EXPECT_TRUE(table.Take("/index.php")->chunked);
  // Trace of count=2: "/INDEX.PHP" spends the first use and "/index.php" the second, so this
  // request falls to the catch-all for 500 and only that rule stays listed.
  EXPECT_EQ(table.Take("/index.php")->status, 500) << "the first rule retired after 2";
  EXPECT_EQ(table.List().size(), 1u);
}

TEST(SongLibCatalog, SameSeedSameSongsAndTextsSafeForRawJson) {
  // Two catalogues from one seed must agree song by song; the texts are checked because the server
  // writes them into JSON unescaped.
  for (std::uint64_t seed : {1ull, 42ull, 20261212ull}) {
    const songlib::Catalog a(seed, 2000, 1);
    const songlib::Catalog b(seed, 2000, 1);
    std::set<std::string> urlPaths, filePaths;
    std::set<std::string> languages, categories;
    int paid = 0, protectedLinks = 0;
    for (std::size_t i = 0; i < a.songs().size(); ++i) {
      const songlib::Song& song = a.songs()[i];
      EXPECT_EQ(song.filePath, b.songs()[i].filePath);
      EXPECT_EQ(song.fileSize, b.songs()[i].fileSize);
      EXPECT_GE(song.fileSize, 4096u);
      EXPECT_LE(song.fileSize, 4u * 1024 * 1024);
      // Written raw into JSON: no quote, no control character, and a backslash only in filepath.
      for (const std::string* text : {&song.name, &song.singer, &song.langType, &song.songType,
                                      &song.fileType, &song.updateDate, &song.urlPath}) {
        for (char c : *text) {
          ASSERT_TRUE(c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) << *text;
        }
      }
      urlPaths.insert(song.urlPath);
      filePaths.insert(song.filePath);
      languages.insert(song.langType);
      categories.insert(song.songType);
      paid += song.paid ? 1 : 0;
      protectedLinks += song.protectedLink ? 1 : 0;
      // Pointer equality: FindByUrlPath must return the very element held in songs().
      EXPECT_EQ(a.FindByUrlPath(song.urlPath), &song);
    }
    EXPECT_EQ(urlPaths.size(), 2000u) << "unique server paths";
    EXPECT_EQ(filePaths.size(), 2000u) << "unique catalogue paths";
    EXPECT_EQ(languages.size(), 6u);
    EXPECT_EQ(categories.size(), 8u);
    // Over 500 of 2000 means more than a quarter of the songs are paid, and likewise for protected
    // links.
    EXPECT_GT(paid, 500);
    EXPECT_GT(protectedLinks, 500);
  }
  // Each path carries its size, so the two seeds differ if either differs.
  const auto paths = [](std::uint64_t seed) {
    std::vector<std::string> all;
    const songlib::Catalog catalog(seed, 50, 1);
    for (const songlib::Song& song : catalog.songs()) {
      all.push_back(song.filePath + std::to_string(song.fileSize));
    }
    return all;
  };
  EXPECT_NE(paths(1), paths(2)) << "another seed, another catalogue";
}

TEST(SongLibCatalog, ReplyTextParsesAsTheClientParsesIt) {
  songlib::Catalog catalog(7, 100, 1);
  ASSERT_TRUE(catalog.AttachLinks("http://127.0.0.1:8034"));
  songlib::SearchQuery query;
  query.pageSize = 100;
  const songlib::SearchPage page = catalog.Search(query);
  // Read with backslashes doubled, as the client does, so raw Windows-style file paths compare
  // equal to filePath.
  std::optional<Json::Value> json =
      ParseLikeClient(songlib::SearchReplyJson(page, songlib::JsonFault::kNone));
  ASSERT_TRUE(json);
  ASSERT_EQ((*json)["result"].size(), 100u);
  for (unsigned i = 0; i < 100; ++i) {
    EXPECT_EQ((*json)["result"][i]["filepath"].asString(), catalog.songs()[i].filePath);
    EXPECT_EQ((*json)["result"][i]["name"].asString(), catalog.songs()[i].name);
  }
  // A notice address with a quote cannot be written raw; it is left out rather than break the
  // reply.
  json =
      ParseLikeClient(songlib::NoticeJson({"http://x/\"a\"", "3", ""}, songlib::JsonFault::kNone));
  ASSERT_TRUE(json);
  // The quotes are dropped from the address rather than escaped, and the reply has no urltype
  // member.
  EXPECT_EQ((*json)["urladdr"].asString(), "http://x/a");
  EXPECT_FALSE(json->isMember("urltype"));
}

}  // namespace
}  // namespace songlibtest
