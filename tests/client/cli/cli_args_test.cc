/*
 * Table-driven checks of ParseArguments against a two-command syntax and of ParseNumber's format
 * and range rules, each refusal matched by a part of its message.
 */
#include "client/cli/cli_args.h"

#include <gtest/gtest.h>

namespace tunehaul::cli {
namespace {

// search takes the valued options lang and page; delete takes only the flag files, which parses to
// an empty value and refuses "=value".
const std::map<std::string, CommandSyntax> kSyntax = {
    {"search", {{"lang", "page"}, {}}},
    {"delete", {{}, {"files"}}},
};

TEST(CliArgsTest, OptionsOperandsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;
    std::string error;  // part of the message
  };
  // "--" ends the options, so a "--page" after it is an operand; a lone "-" is an operand too.
  const std::vector<Case> cases = {
      {{"search", "rock", "night"}, true, {"rock", "night"}, {}, ""},
      {{"search", "--lang", "英语", "x"}, true, {"x"}, {{"lang", "英语"}}, ""},
      {{"search", "--page=3"}, true, {}, {{"page", "3"}}, ""},
      {{"search", "--", "--page"}, true, {"--page"}, {}, ""},
      {{"search", "-", "--"}, true, {"-"}, {}, ""},
      {{"delete", "--files", "4"}, true, {"4"}, {{"files", ""}}, ""},
      {{"delete", "--files=1"}, false, {}, {}, "takes no value"},
      {{"search", "--page"}, false, {}, {}, "needs a value"},
      {{"search", "--pgae", "2"}, false, {}, {}, "has no option --pgae"},
      {{"serach"}, false, {}, {}, "unknown command 'serach'"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseArguments(c.args, kSyntax);
    // The first two arguments name the failing case in the assertion message.
    ASSERT_EQ(parsed.ok(), c.ok) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (!c.ok) {
      EXPECT_NE(parsed.error().message.find(c.error), std::string::npos) << parsed.error().message;
      continue;
    }
    EXPECT_EQ(parsed->operands, c.operands);
    EXPECT_EQ(parsed->options, c.options);
  }
}

TEST(CliArgsTest, NumbersAreWholeAndInRange) {
  EXPECT_EQ(*ParseNumber("12", "n", 1, 40), 12);
  // Each is refused: empty, below or above 1..40, trailing junk, a leading blank, a sign, and
  // digits beyond the 64-bit range.
  for (const char* bad : {"", "0", "41", "1x", " 3", "-2", "99999999999999999999999"}) {
    const auto parsed = ParseNumber(bad, "a result number", 1, 40);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_NE(parsed.error().message.find("a result number must be a whole number from 1 to 40"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tunehaul::cli
