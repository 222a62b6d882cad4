// A text log of one line per event that keeps its size in bounds: before a line would take the
// file past its limit, the file becomes "<name>.1" (replacing the older one) and a new file
// begins, so at most about twice the limit is kept. Every line is appended and flushed at once,
// so a crash loses no line already written; several threads may append.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class RotatingLog {
 public:
  RotatingLog(std::filesystem::path file, std::uint64_t maxBytes)
      : file_(std::move(file)), maxBytes_(maxBytes) {}

  // Appends `line` and a line end, creating the folder (mode 0700) and the file (mode 0600) when
  // they are missing. Line breaks inside `line` become blanks, so one event stays one line. The
  // file is never followed through a symbolic link.
  Status Append(std::string_view line);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex lock_;
  const std::filesystem::path file_;
  const std::uint64_t maxBytes_;
};

// A moment in local time, formatted with strftime's `format` (by default "2026-12-13 07:05:09"),
// for log lines and messages.
std::string LocalTimeText(std::chrono::system_clock::time_point when = std::chrono::system_clock::now(),
                          const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace platform
