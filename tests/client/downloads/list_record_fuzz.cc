// libFuzzer target for the records of the task and song lists: any value is read or refused
// safely, and a record that is accepted reads back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/downloads/song_item_store.h"
#include "client/downloads/task_list_store.h"
#include "platform/text.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::WString value = platform::Utf8ToWide(text);
  if (const auto task = tunehaul::ParseTaskRecord(value)) {
    const auto again = tunehaul::ParseTaskRecord(tunehaul::FormatTaskRecord(*task));
    Check(again.has_value() && *again == *task);
  }
  if (const auto song = tunehaul::ParseSongRecord(value)) {
    if (tunehaul::CanStoreSong(*song)) {
      const auto again = tunehaul::ParseSongRecord(tunehaul::FormatSongRecord(*song));
      Check(again.has_value() && again->taskId == song->taskId && again->name == song->name &&
            again->fileSize == song->fileSize && again->filePath == song->filePath);
    }
  }
  return 0;
}
