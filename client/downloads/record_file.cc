#include "client/downloads/record_file.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "client/downloads/download_names.h"
#include "client/web/file_helpers.h"
#include "platform/profile.h"

namespace tunehaul::downloads {
namespace {

using platform::WString;
using platform::WStringView;

WString ItemKey(size_t index) {
  return WString(kItemKeyPrefix) + platform::ToWideDecimal(static_cast<std::uint64_t>(index));
}

}  // namespace

std::optional<std::filesystem::path> DatFilePath(WStringView fileName) {
  WString dataFolder;
  if (!GetDataFolder(dataFolder)) return std::nullopt;
  return platform::ToPath(dataFolder + u"/" + kDatFolder + u"/" + WString(fileName));
}

std::optional<std::uint32_t> RecordKeyIndex(WStringView key) {
  const WStringView prefix(kItemKeyPrefix);
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return std::nullopt;
  const WStringView digits = key.substr(prefix.size());
  // Only the form the list writes ("%d" of the index) names a record: no sign, no leading zero.
  if (digits.size() > 1 && digits[0] == u'0') return std::nullopt;
  std::uint64_t index = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - u'0');
    if (index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(index);
}

std::vector<WString> ReadRecordValues(const std::filesystem::path& file, WStringView section) {
  std::vector<WString> values;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return values;
  const std::int32_t storedCount = platform::WideAtol(
      platform::GetPrivateProfileString(section, kItemCountKey, u"0", kRecordValueChars, file));
  if (storedCount <= 0) return values;
  // The list reads the keys "记录0" up to the count. Keys may be missing in between (a record
  // removed by hand, a damaged file): only the keys the section holds are visited, so a huge
  // count costs no more than the file itself, and the records still come in index order.
  std::vector<std::pair<std::uint32_t, WString>> keys;
  for (WString& key : platform::GetPrivateProfileKeyNames(section, file)) {
    const auto index = RecordKeyIndex(key);
    if (index && *index < static_cast<std::uint32_t>(storedCount)) {
      keys.emplace_back(*index, std::move(key));
    }
  }
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  values.reserve(keys.size());
  for (const auto& [index, key] : keys) {
    values.push_back(platform::GetPrivateProfileString(section, key, u"", kRecordValueChars, file));
  }
  return values;
}

bool WriteRecordValues(const std::filesystem::path& file, WStringView section,
                       const std::vector<WString>& values) {
  // The "dat" folder is normally made when the settings load; make it here too when missing.
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
    CreateDirectoryChain(platform::FromPath(file.parent_path()));
  }
  bool ok = platform::RecreatePrivateProfile(file);
  ok = ok && platform::WritePrivateProfileString(
                 section, kItemCountKey,
                 platform::ToWideDecimal(static_cast<std::uint64_t>(values.size())), file);
  for (size_t i = 0; ok && i < values.size(); ++i) {
    ok = platform::WritePrivateProfileString(section, ItemKey(i), values[i], file);
  }
  return platform::FlushPrivateProfile(file) && ok;
}

std::vector<std::string_view> SplitFields(std::string_view record) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = record.find(static_cast<char>(kFieldSeparator), start);
    if (bar == std::string_view::npos) {
      parts.push_back(record.substr(start));
      return parts;
    }
    parts.push_back(record.substr(start, bar - start));
    start = bar + 1;
  }
}

std::int32_t ParseInt32(std::string_view text) {
  return platform::WideAtol(platform::AnsiToWide(text));
}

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

}  // namespace tunehaul::downloads
