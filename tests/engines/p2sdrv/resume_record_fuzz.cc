// libFuzzer target for the engine's resume record (".ztcfg3"): any text is read or refused
// safely, and a record that is accepted describes ranges inside the file and reads back the same
// after it is written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/p2sdrv/src/resume_record.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = p2sdrv::ParseResumeRecord(text);
  if (!record) return 0;
  std::int64_t previousEnd = 0;
  for (const auto& range : record->ranges) {
    Check(range.begin >= previousEnd && range.begin < range.end);
    Check(record->size < 0 || range.end <= record->size);
    previousEnd = range.end;
  }
  const auto again = p2sdrv::ParseResumeRecord(p2sdrv::FormatResumeRecord(*record));
  Check(again.ok());
  Check(again->url == record->url && again->name == record->name &&
        again->size == record->size && again->etag == record->etag &&
        again->lastModified == record->lastModified && again->targetDir == record->targetDir &&
        again->referer == record->referer && again->ranges.size() == record->ranges.size());
  return 0;
}
