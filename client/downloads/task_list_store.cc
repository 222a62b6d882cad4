#include "client/downloads/task_list_store.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>

#include "client/downloads/download_names.h"
#include "client/web/file_helpers.h"
#include "platform/profile.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;

// Large enough for any stored value; longer values would be cut, never overflow.
constexpr size_t kValueBufferChars = 1u << 16;

WString ItemKey(size_t index) {
  return WString(names::kItemKeyPrefix) +
         platform::ToWideDecimal(static_cast<std::uint64_t>(index));
}

// The C library's _atoi64: leading blanks, an optional sign, the digits that follow; saturates
// at the 64-bit range.
std::int64_t ParseInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  return value == limit ? std::numeric_limits<std::int64_t>::min()
                        : -static_cast<std::int64_t>(value);
}

std::int32_t ParseInt32(std::string_view text) {
  return platform::WideAtol(platform::AnsiToWide(text));
}

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find(static_cast<char>(names::kFieldSeparator), start);
    if (bar == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

}  // namespace

std::optional<std::filesystem::path> TaskListFilePath() {
  WString dataFolder;
  if (!GetDataFolder(dataFolder)) return std::nullopt;
  return platform::ToPath(dataFolder + u"/" + names::kDatFolder + u"/" + names::kTaskListFileName);
}

WString FormatTaskRecord(const StoredTask& task) {
  const WString sep(1, names::kFieldSeparator);
  return platform::ToWideDecimal(task.taskId) + sep + platform::ToWideDecimal(task.reserved) + sep +
         platform::ToWideDecimal(task.clientState) + sep + task.link + sep + task.authPath + sep +
         platform::ToWideDecimal(task.fileSize);
}

std::optional<StoredTask> ParseTaskRecord(WStringView value) {
  if (value.empty()) return std::nullopt;
  const std::string narrow = platform::WideToAnsi(value);
  const std::vector<std::string_view> parts = SplitFields(narrow);
  if (parts.size() < 4) return std::nullopt;

  StoredTask task;
  task.taskId = ParseInt32(parts[0]);
  task.reserved = ParseInt32(parts[1]);
  task.clientState = ParseInt32(parts[2]);
  task.link = platform::AnsiToWide(parts[3]);
  if (parts.size() >= 6) {
    task.authPath = platform::AnsiToWide(parts[4]);
    task.fileSize = ParseInt64(parts[5]);
  }
  return task;
}

std::vector<StoredTask> LoadTaskList(const std::filesystem::path& file) {
  std::vector<StoredTask> tasks;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return tasks;

  const std::int32_t storedCount = platform::WideAtol(platform::GetPrivateProfileString(
      names::kTaskListSection, names::kItemCountKey, u"0", kValueBufferChars, file));
  if (storedCount <= 0) return tasks;
  // A damaged count is never trusted beyond the keys the section really holds, so a huge
  // number costs no more than the file itself.
  const size_t keyCount = platform::GetPrivateProfileKeyNames(names::kTaskListSection, file).size();
  const size_t count = std::min(static_cast<size_t>(storedCount), keyCount);

  for (size_t i = 0; i < count; ++i) {
    const WString value = platform::GetPrivateProfileString(names::kTaskListSection, ItemKey(i),
                                                            u"", kValueBufferChars, file);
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

  // The "dat" folder is normally made when the settings load; make it here too when missing.
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
    CreateDirectoryChain(platform::FromPath(file.parent_path()));
  }

  // Nothing reaches the disk before the flush, which replaces the old file in one step.
  bool ok = platform::RecreatePrivateProfile(file);
  ok = ok && platform::WritePrivateProfileString(
                 names::kTaskListSection, names::kItemCountKey,
                 platform::ToWideDecimal(static_cast<std::uint64_t>(values.size())), file);
  for (size_t i = 0; ok && i < values.size(); ++i) {
    ok = platform::WritePrivateProfileString(names::kTaskListSection, ItemKey(i), values[i], file);
  }
  return platform::FlushPrivateProfile(file) && ok;
}

}  // namespace tunehaul
