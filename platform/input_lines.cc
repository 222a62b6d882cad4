/*
 * Splits a descriptor's bytes into lines kept in buffer_, waiting with poll so Next never blocks
 * past its deadline. Whole lines go out first; once a read ends or fails, ended_ is set and the
 * unfinished tail goes out once.
 */
#include "platform/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<std::string> InputLines::TakeLine() {
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  // A trailing carriage return is dropped, so CRLF input gives the same lines.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> InputLines::Next(std::chrono::milliseconds wait) {
  if (auto line = TakeLine()) return line;
  if (ended_) {
    if (buffer_.empty()) return std::nullopt;
    std::string last = std::move(buffer_);
    buffer_.clear();
    return last;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    // The remaining time is recomputed each pass, so interruptions and chunks without a newline
    // never stretch the wait past the deadline.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[1024];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended_ = true;
      return Next(std::chrono::milliseconds(0));
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (dropping_) {
        if (c == '\n') dropping_ = false;
        continue;
      }
      buffer_ += c;
      // With no newline in the buffer, npos + 1 wraps to 0 and the whole buffer counts; the 4097th
      // byte of a line becomes '\n', keeping 4096.
      if (c != '\n' && buffer_.size() - (buffer_.rfind('\n') + 1) > kMaxLine) {
        // Keep what came of the over-long line up to the limit, as a line of its own.
        buffer_.resize(buffer_.size() - 1);
        buffer_ += '\n';
        dropping_ = true;
      }
    }
    if (auto line = TakeLine()) return line;
  }
}

}  // namespace platform
