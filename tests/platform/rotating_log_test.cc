// The size-bounded event log: lines appended whole, one event per line, rotation at the limit,
// and no writing through a link planted in its place.
#include "platform/rotating_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

TEST(RotatingLog, AppendsLinesAndRotatesAtTheLimit) {
  testsupport::Sandbox box;
  const fs::path file = box.root() / "state" / "Tunehaul" / "client.log";
  platform::RotatingLog log(file, 60);
  ASSERT_TRUE(log.Append("first event"));
  ASSERT_TRUE(log.Append("two\nlines"));
  EXPECT_EQ(testsupport::ReadBytes(file), "first event\ntwo lines\n");
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The next line would pass 60 bytes: the file so far becomes ".1", the line starts anew.
  const std::string longLine(40, 'x');
  ASSERT_TRUE(log.Append(longLine));
  EXPECT_EQ(testsupport::ReadBytes(fs::path(file.string() + ".1")),
            "first event\ntwo lines\n");
  EXPECT_EQ(testsupport::ReadBytes(file), longLine + "\n");
  ASSERT_TRUE(log.Append(longLine));
  EXPECT_EQ(testsupport::ReadBytes(fs::path(file.string() + ".1")), longLine + "\n");
}

TEST(RotatingLog, RefusesToWriteThroughASymbolicLink) {
  testsupport::Sandbox box;
  const fs::path target = box.root() / "elsewhere.txt";
  testsupport::WriteBytes(target, "kept");
  const fs::path file = box.root() / "client.log";
  fs::create_symlink(target, file);
  platform::RotatingLog log(file, 1 << 20);
  const platform::Status written = log.Append("event");
  EXPECT_FALSE(written);
  EXPECT_NE(written.error().message.find(file.string()), std::string::npos);
  EXPECT_EQ(testsupport::ReadBytes(target), "kept");
}

TEST(RotatingLog, LocalTimeTextFollowsTheFormat) {
  const auto text = platform::LocalTimeText();
  ASSERT_EQ(text.size(), 19u) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(platform::LocalTimeText(std::chrono::system_clock::now(), "%H:%M").size(), 5u);
}

}  // namespace
