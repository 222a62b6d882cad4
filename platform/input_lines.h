// Lines from a file descriptor (standard input of a command-line program) read without ever
// blocking the caller for longer than it allows, so a program can take typed commands between
// its own periodic work.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

class InputLines {
 public:
  // Longest line kept; the rest of a longer line is dropped.
  static constexpr std::size_t kMaxLine = 4096;

  explicit InputLines(int fd = 0) : fd_(fd) {}

  // The next whole line (without its line break), waiting at most `wait` for it; nullopt when
  // none came in time or the input has ended. A last line without a line break is returned when
  // the input ends.
  std::optional<std::string> Next(std::chrono::milliseconds wait);
  // True once the input has ended (or cannot be read); Next then returns nullopt at once.
  bool ended() const { return ended_; }

 private:
  std::optional<std::string> TakeLine();

  int fd_;
  bool ended_ = false;
  bool dropping_ = false;  // inside a line longer than kMaxLine
  std::string buffer_;
};

}  // namespace platform
