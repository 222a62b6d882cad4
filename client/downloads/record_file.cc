#include "client/downloads/record_file.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "client/downloads/download_names.h"
#include "client/web/file_helpers.h"
#include "platform/file_io.h"
#include "platform/profile.h"
#include "platform/profile_format.h"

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
  return platform::ParseDecimal<std::uint32_t>(digits, {.leadingZeros = false});
}

RecordFileContent ReadRecordFile(const std::filesystem::path& file, WStringView section) {
  RecordFileContent content;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return content;
  // The raw bytes tell what the profile functions hide: an empty file, one without the mark.
  const auto bytes = platform::ReadFileHead(file, 2, platform::kMaxProfileFileBytes);
  if (!bytes) {
    content.damage = bytes.error().message;
    return content;
  }
  if (bytes->empty()) {
    content.damage = "the file is empty";
    return content;
  }
  // Read on all the same (as UTF-8, as the profile functions read such a file): its records
  // may still be there.
  if (bytes->size() < 2 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xFE) {
    content.damage = "the file does not start with the UTF-16 byte-order mark";
  }
  // The whole section in one read: a list of thousands of records costs one pass, not a call
  // (and a look at the file) per key.
  std::optional<std::vector<std::pair<WString, WString>>> keys =
      platform::GetPrivateProfileSection(section, kRecordValueChars, file);
  if (!keys) {
    content.damage = "the file holds no [" + platform::WideToUtf8(section) + "] section";
    return content;
  }
  WString countText;
  for (const auto& [key, value] : *keys) {
    if (platform::EqualsIgnoreCase(key, kItemCountKey)) {
      countText = value;
      break;
    }
  }
  // Only the form a save writes counts: decimal digits, nothing else, within the int range.
  const std::optional<std::int32_t> count =
      platform::ParseDecimal<std::int32_t>(countText, {.maxDigits = 10});
  const bool countIsNumber = count.has_value();
  if (!countIsNumber && content.damage.empty()) {
    content.damage = countText.empty() ? "the file has no itemcount"
                                       : "its itemcount \"" + platform::WideToUtf8(countText) +
                                             "\" is not a number of records";
  }
  const std::int32_t storedCount = count.value_or(0);
  // The list reads the keys "记录0" up to the count. Keys may be missing in between (a record
  // removed by hand, a damaged file): only the keys the section holds are visited, so a huge
  // count costs no more than the file itself, and the records still come in index order.
  // Without a readable count every record key present is read, so nothing readable is lost.
  std::vector<std::pair<std::uint32_t, WString>> records;
  records.reserve(keys->size());
  bool inOrder = true;
  for (auto& [key, value] : *keys) {
    const auto index = RecordKeyIndex(key);
    if (!index || (countIsNumber && *index >= static_cast<std::uint32_t>(storedCount))) continue;
    inOrder = inOrder && (records.empty() || records.back().first < *index);
    records.emplace_back(*index, std::move(value));
  }
  // A list this program wrote is in index order already, each key once. Otherwise the records
  // go in index order, and of a key given twice the first line counts, as a read of it gives.
  if (!inOrder) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    records.erase(std::unique(records.begin(), records.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  records.end());
  }
  content.values.reserve(records.size());
  for (auto& record : records) {
    if (!record.second.empty()) content.values.push_back(std::move(record.second));
  }
  if (countIsNumber && content.damage.empty() &&
      content.values.size() < static_cast<size_t>(storedCount)) {
    content.damage = "its itemcount is " + std::to_string(storedCount) + " but it holds " +
                     std::to_string(content.values.size()) + " records";
  }
  return content;
}

std::string ListDamage::Describe() const {
  std::string text = file.filename().string() + " cannot be read (" + reason + ")";
  if (movedAside()) return text + "; it was moved aside as " + movedTo.string();
  return text + "; it could not be moved aside (" + moveError +
         "), so it is left as it is and not saved over";
}

ListDamage SetDamagedFileAside(const std::filesystem::path& file, std::string reason) {
  ListDamage damage{file, std::move(reason), {}, {}};
  auto moved = platform::MoveFileAside(file, kDamagedLabel);
  if (moved) {
    damage.movedTo = std::move(*moved);
  } else {
    damage.moveError = moved.error().message;
  }
  return damage;
}

bool WriteRecordValues(const std::filesystem::path& file, WStringView section,
                       std::vector<WString> values) {
  // The "dat" folder is normally made when the settings load; make it here too when missing.
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
    CreateDirectoryChain(platform::FromPath(file.parent_path()));
  }
  std::vector<std::pair<WString, WString>> keys;
  keys.reserve(values.size() + 1);
  keys.emplace_back(kItemCountKey,
                    platform::ToWideDecimal(static_cast<std::uint64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) keys.emplace_back(ItemKey(i), std::move(values[i]));
  // Started over and written as one section: one edit for the whole list, then one write.
  bool ok = platform::RecreatePrivateProfile(file);
  ok = ok && platform::WritePrivateProfileSection(section, std::move(keys), file);
  return platform::FlushPrivateProfile(file) && ok;
}

std::vector<WStringView> SplitFields(WStringView record) {
  std::vector<WStringView> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = record.find(kFieldSeparator, start);
    if (bar == WStringView::npos) {
      parts.push_back(record.substr(start));
      return parts;
    }
    parts.push_back(record.substr(start, bar - start));
    start = bar + 1;
  }
}

WString AnsiField(WStringView field) {
  return platform::ReplaceUnpairedSurrogates(field);
}

std::int32_t ParseInt32(WStringView text) {
  return platform::WideAtol(text);
}

std::int64_t ParseInt64(WStringView text) {
  return platform::ParseDecimal<std::int64_t>(
             text, {.leadingBlanks = platform::DecimalSyntax::Blanks::kSpaceAndTab,
                    .plus = true,
                    .minus = true,
                    .prefix = true,
                    .saturate = true})
      .value_or(0);
}

}  // namespace tunehaul::downloads
