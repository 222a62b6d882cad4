#include "client/downloads/task_list_store.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>

#include "client/downloads/download_names.h"
#include "client/downloads/record_file.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;

}  // namespace

std::optional<std::filesystem::path> TaskListFilePath() {
  return names::DatFilePath(names::kTaskListFileName);
}

bool CanStoreTaskField(WStringView text) {
  static constexpr char16_t kUnstorable[] = {u'\r', u'\n', u'\0', names::kFieldSeparator};
  return text.find_first_of(WStringView(kUnstorable, std::size(kUnstorable))) == WStringView::npos;
}

WString FormatTaskRecord(const StoredTask& task) {
  const WString sep(1, names::kFieldSeparator);
  return platform::ToWideDecimal(task.taskId) + sep + platform::ToWideDecimal(task.reserved) + sep +
         platform::ToWideDecimal(task.clientState) + sep + task.link + sep + task.authPath + sep +
         platform::ToWideDecimal(task.fileSize);
}

std::optional<StoredTask> ParseTaskRecord(WStringView value) {
  if (value.empty()) return std::nullopt;
  // The fields of the value read as ANSI text (names::SplitFields on the wide text).
  const std::vector<WStringView> parts = names::SplitFields(value);
  if (parts.size() < 4) return std::nullopt;

  StoredTask task;
  task.taskId = names::ParseInt32(parts[0]);
  task.reserved = names::ParseInt32(parts[1]);
  task.clientState = names::ParseInt32(parts[2]);
  task.link = names::AnsiField(parts[3]);
  if (parts.size() >= 6) {
    task.authPath = names::AnsiField(parts[4]);
    task.fileSize = names::ParseInt64(parts[5]);
  }
  return task;
}

std::vector<StoredTask> LoadTaskList(const std::filesystem::path& file, std::string* damage) {
  std::vector<StoredTask> tasks;
  names::RecordFileContent content = names::ReadRecordFile(file, names::kTaskListSection);
  if (damage != nullptr) *damage = std::move(content.damage);
  for (const WString& value : content.values) {
    std::optional<StoredTask> task = ParseTaskRecord(value);
    if (!task) continue;
    if (task->clientState == static_cast<std::int32_t>(ClientTaskState::kDownloading)) {
      task->clientState = static_cast<std::int32_t>(ClientTaskState::kWaiting);
    }
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

bool SaveTaskList(const std::filesystem::path& file, const std::vector<StoredTask>& tasks) {
  std::vector<WString> values;
  values.reserve(tasks.size());
  for (const StoredTask& task : tasks) {
    values.push_back(FormatTaskRecord(task));
    // A line break would end the value early and turn its rest into a line of its own; such a
    // list is refused whole before the file is touched, so the old file stays as it was.
    if (values.back().find_first_of(u"\r\n") != WString::npos) return false;
  }

  return names::WriteRecordValues(file, names::kTaskListSection, std::move(values));
}

}  // namespace tunehaul
