/*
 * Builds the client log's lines, each starting with the local time, and appends them to a rotating
 * log file under the user's state folder. Any append failure is ignored.
 */
#include "client/app/client_log.h"

#include <string>

#include "platform/folders.h"

namespace tunehaul {

std::filesystem::path ClientLog::DefaultFile() {
  return platform::StateHome() / "Tunehaul" / "client.log";
}

void ClientLog::TaskEvent(std::int32_t taskId, platform::WStringView song, std::string_view text) {
  std::string line = platform::LocalTimeText() + " task " + std::to_string(taskId);
  // The song name is added in quotes only when one is given. An empty name leaves just the task id
  // before the colon.
  if (!song.empty()) line += " \"" + platform::WideToUtf8(song) + "\"";
  line += ": ";
  line += text;
  (void)log_.Append(line);
}

void ClientLog::Event(std::string_view text) {
  (void)log_.Append(platform::LocalTimeText() + " " + std::string(text));
}

}  // namespace tunehaul
