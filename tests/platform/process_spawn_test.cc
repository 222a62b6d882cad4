#include "platform/process_spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(RunAndWait, GivesTheExitStatusOrWhyTheProgramDidNotRunToItsEnd) {
  struct Case {
    std::vector<std::string> argv;
    int status;           // when it ran to its end
    std::string failure;  // else the error's text
  };
  const Case cases[] = {
      {{"true"}, 0, ""},
      {{"sh", "-c", "exit 3"}, 3, ""},
      // The arguments reach the program as given, one word each.
      {{"sh", "-c", "test \"$1\" = 'a b' && test $# = 1", "sh", "a b"}, 0, ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 0, "/bin/sh was ended by signal 15"},
      {{"tunehaul-no-such-program"}, 0, "tunehaul-no-such-program: No such file or directory"},
      {{}, 0, "no program to run"},
      {{""}, 0, "no program to run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv.back());
    const Result<int> ran = RunAndWait(c.argv);
    if (c.failure.empty()) {
      ASSERT_TRUE(ran) << ran.error().message;
      EXPECT_EQ(*ran, c.status);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().message, c.failure);
    }
  }
}

}  // namespace
}  // namespace platform
