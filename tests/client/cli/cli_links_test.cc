// The songs of `tunehaul-cli add` given by link: repeated --link options with their own --path,
// --size and --name, and song list files, good and bad line by line.
#include "client/cli/cli_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cli/cli_args.h"
#include "tests/support/sandbox.h"

namespace tunehaul::cli {
namespace {

// "link|path|size|name|origin" per song, for comparing whole results at once.
std::vector<std::string> Describe(const std::vector<LinkSong>& songs) {
  std::vector<std::string> out;
  for (const LinkSong& s : songs) {
    out.push_back(s.link + "|" + s.path + "|" + std::to_string(s.size) + "|" + s.name + "|" +
                  s.origin);
  }
  return out;
}

TEST(CliLinksTest, RepeatedLinkOptionsEachTakeTheirOwnPathSizeAndName) {
  // Every case below must get through ParseArguments with this syntax, so each refusal checked in
  // the loop comes from SongsFromLinkOptions and not from the parser.
  const std::map<std::string, CommandSyntax> syntax = {
      {"add", {{"link", "links", "name", "path", "size"}, {"again"}}}};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> songs;  // empty: an error
    std::string error;               // part of the message
  };
  // The origin counts --link options from 1 in the order given: in the second case the first link
  // is "--link 1" and the second "--link 2", and "--size=10" is read the same as "--size 10".
  const std::vector<Case> cases = {
      {{"add", "--link", "http://h/a", "--path", "\\a.mkv", "--size", "10"},
       {"http://h/a|\\a.mkv|10||--link 1"},
       ""},
      {{"add", "--link", "http://h/a", "--size=10", "--path", "p/a", "--name", "甲", "--link",
        "http://h/b", "--path", "p/b", "--size", "20"},
       {"http://h/a|p/a|10|甲|--link 1", "http://h/b|p/b|20||--link 2"},
       ""},
      {{"add", "--path", "p", "--link", "http://h/a", "--size", "1"},
       {},
       "--path belongs to the --link before it, and none comes before it"},
      {{"add", "--link", "http://h/a", "--size", "1", "--path", "p", "--size", "2"},
       {},
       "--size is given twice for the link http://h/a"},
      // The second link's path is missing: the first link's does not carry over.
      {{"add", "--link", "http://h/a", "--path", "p", "--size", "1", "--link", "http://h/b",
        "--size", "2"},
       {},
       "give --path CATALOGUE-PATH"},
      {{"add", "--link", "http://h/a", "--path", "p", "--size", "0"}, {}, "--size must be"},
      {{"add", "--link", "http://h/a", "--path", "p", "--size", "12k"}, {}, "not '12k'"},
      {{"add", "--link", "http://h/a|b", "--path", "p", "--size", "1"}, {}, "holds '|'"},
      {{"add", "--link", "", "--path", "p", "--size", "1"}, {}, "--link needs a download link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[1] + " " + c.args[2] + " ..." : c.args[0]);
    auto args = ParseArguments(c.args, syntax);
    ASSERT_TRUE(args.ok()) << args.error().message;
    auto songs = SongsFromLinkOptions(*args);
    // A refused case is checked by a part of its message, not the whole text, and by error code 2.
    if (c.songs.empty()) {
      ASSERT_FALSE(songs.ok());
      EXPECT_NE(songs.error().message.find(c.error), std::string::npos) << songs.error().message;
      EXPECT_EQ(songs.error().code, 2);
      continue;
    }
    ASSERT_TRUE(songs.ok()) << songs.error().message;
    EXPECT_EQ(Describe(*songs), c.songs);
  }
}

TEST(CliLinksTest, SongListFilesAreReadWholeOrRefusedAtTheirFirstBadLine) {
  // A good file: a UTF-8 mark, comments, blank lines, CR LF and LF line ends, blanks around
  // fields, an optional name, and no line end after the last line.
  const std::string good =
      "\xEF\xBB\xBF# 周五的歌单\r\n"
      "http://h/1.mkv\t国语\\流行\\一.mkv\t1000\r\n"
      "\r\n"
      "   \n"
      "  # indented comment\n"
      " http://h/2.mkv \t p2 \t 2000 \t 第二首 \n"
      "zipfetch://41:lumadi\tp3\t3";
  auto songs = ParseLinksText(good);
  ASSERT_TRUE(songs.ok()) << songs.error().message;
  EXPECT_EQ(Describe(*songs),
            (std::vector<std::string>{"http://h/1.mkv|国语\\流行\\一.mkv|1000||line 2",
                                      "http://h/2.mkv|p2|2000|第二首|line 6",
                                      "zipfetch://41:lumadi|p3|3||line 7"}));

  // Each bad line refuses the file and is named by its number, counting every line.
  const std::string head = "# list\nhttp://h/ok\tp\t1\n\n";  // lines 1-3
  struct Case {
    std::string line;  // line 4
    std::string error;
  };
  // Only a tab separates fields, so the line with spaces counts as one field; the twenty-digit
  // size is all digits and must still be refused as a size.
  const std::vector<Case> cases = {
      {"http://h/x", "line 4: it has 1 field where LINK<tab>CATALOGUE-PATH<tab>BYTES"},
      {"http://h/x\tp", "line 4: it has 2 fields"},
      {"http://h/x p 12", "line 4: it has 1 field"},  // blanks are no separators
      {"http://h/x\tp\t1\tname\textra", "line 4: it has 5 fields where at most four"},
      {"http://h/x\tp\tmany", "line 4: the size must be a whole number"},
      {"http://h/x\tp\t-5", "line 4: the size must be a whole number from 1"},
      {"http://h/x\tp\t99999999999999999999", "line 4: the size must be"},
      {"http://h/x\t\t5", "line 4: the catalogue path is empty"},
      {"\tp\t5", "line 4: the link is empty"},
      {"http://h/\xC3(\tp\t5", "line 4: not UTF-8 text"},
      {"http://h/x|y\tp\t5", "line 4: the link holds '|'"},
      {"http://h/x\tp|q\t5", "line 4: the catalogue path holds '|'"},
      {std::string("http://h/x\tp\0q\t5", 16), "line 4: the catalogue path holds '|' or a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each bad line sits between a good line before it and another after it, so a refusal shows
    // that the whole file is dropped rather than the good songs kept, and the message must say
    // nothing was added.
    auto bad = ParseLinksText(head + c.line + "\nhttp://h/after\tp\t1\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find(c.error), std::string::npos) << bad.error().message;
    EXPECT_NE(bad.error().message.find("nothing was added"), std::string::npos);
  }

  // A file with no song line is refused as well: empty text, comments and blank lines only, or a
  // UTF-8 mark alone.
  for (const std::string empty : {"", "# only comments\n\n", "\xEF\xBB\xBF"}) {
    auto none = ParseLinksText(empty);
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().message.find("it lists no songs"), std::string::npos);
  }
}

TEST(CliLinksTest, ASongListFileThatCannotBeReadSaysWhichFile) {
  testsupport::Sandbox box;
  const auto missing = box.root() / "nope.txt";
  // A file that does not exist is refused with its path in the message.
  auto none = ReadLinksFile(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find(missing.string()), std::string::npos);

  const auto file = box.root() / "songs.txt";
  testsupport::WriteBytes(file, "http://h/a\tp\t1\nbroken\n");
  auto bad = ReadLinksFile(file);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find(file.string() + ": line 2:"), std::string::npos)
      << bad.error().message;
}

}  // namespace
}  // namespace tunehaul::cli
