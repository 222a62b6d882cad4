// The client's own log: one line per download event worth keeping (a song that completed,
// failed, was stopped by the service or waits for the server), with the local time, the task id,
// the song and the reason, and one per problem of the client as a whole. It lives in
// "Tunehaul/client.log" under the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state) and is rotated by size, the previous part kept as
// "client.log.1".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/rotating_log.h"
#include "platform/text.h"

namespace tunehaul {

class ClientLog {
 public:
  static constexpr std::uint64_t kMaxBytes = 1 << 20;

  // "<state folder>/Tunehaul/client.log".
  static std::filesystem::path DefaultFile();

  explicit ClientLog(std::filesystem::path file = DefaultFile(), std::uint64_t maxBytes = kMaxBytes)
      : log_(std::move(file), maxBytes) {}

  // Writes `2026-12-13 07:05:09 task 12 "Song name": text`. A log that cannot be written loses
  // the line; the download goes on regardless.
  void TaskEvent(std::int32_t taskId, platform::WStringView song, std::string_view text);
  // Writes `2026-12-13 07:05:09 text`: something of the client as a whole (a file moved aside
  // as damaged, a download service that cannot start).
  void Event(std::string_view text);

  const std::filesystem::path& file() const { return log_.file(); }

 private:
  platform::RotatingLog log_;
};

}  // namespace tunehaul
