// One song of the catalogue: produced by the search, shown by the search result list, kept with
// its task id by the song list.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tunehaul {

struct SongRecord {
  int id = 0;  // 0 from the search; given by the download management
  platform::WString name;
  platform::WString singer;
  platform::WString langType;
  std::int64_t fileSize = 0;
  platform::WString fileType;
  platform::WString feeText;  // "收费" (paid) or "免费" (free)
  platform::WString songType;
  platform::WString updateDate;  // the date without its time
  platform::WString filePath;    // the catalogue file path, backslashes as the server sent them
  int downloadMark = 0;          // 1 once the user started its download from the result list
  platform::WString fileUrl;
  bool isFree = true;
};

}  // namespace tunehaul
