/*
 * Checks that InputLines, reading the pipe's read end, gives back only whole lines with their line
 * ends removed, waits no longer than the given time, and hands over an unfinished last line once
 * the writer closes. The fixture owns both pipe ends, and CloseWriter sets the write end to -1 so
 * that TearDown does not close it twice.
 */
#include "platform/input_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace platform {
namespace {

using std::chrono::milliseconds;

class InputLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void Write(const std::string& text) {
    ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(InputLinesTest, LinesArriveWholeAndTheLastOneAtTheEnd) {
  InputLines input(fds_[0]);
  EXPECT_EQ(input.Next(milliseconds(20)), std::nullopt);  // nothing typed yet
  // "\r\n" ends the first line without its CR, while "sta" stays buffered.
  Write("pause 3\r\nsta");
  EXPECT_EQ(input.Next(milliseconds(500)), "pause 3");
  EXPECT_EQ(input.Next(milliseconds(20)), std::nullopt);  // half a line waits for the rest
  Write("rt 4\n\n");
  EXPECT_EQ(input.Next(milliseconds(500)), "start 4");
  // The second newline of "\n\n" yields an empty line rather than nullopt.
  EXPECT_EQ(input.Next(milliseconds(500)), "");
  Write("top 1");
  CloseWriter();
  // "top 1" has no newline, so it arrives only after the end of input.
  EXPECT_EQ(input.Next(milliseconds(500)), "top 1");
  EXPECT_EQ(input.Next(milliseconds(500)), std::nullopt);
  EXPECT_TRUE(input.ended());
}

TEST_F(InputLinesTest, AnOverLongLineIsCutNotKept) {
  InputLines input(fds_[0]);
  Write(std::string(InputLines::kMaxLine + 5000, 'x') + "\nlist\n");
  const auto first = input.Next(milliseconds(500));
  ASSERT_TRUE(first.has_value());
  // The line runs 5000 characters over and comes back exactly kMaxLine long; the rest, up to its
  // newline, is dropped, so "list" comes next.
  EXPECT_EQ(first->size(), InputLines::kMaxLine);
  EXPECT_EQ(input.Next(milliseconds(500)), "list");
}

}  // namespace
}  // namespace platform
