// The task database: the manager's settings and every filed task in "database.ini".
#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "fetchhub/bt_handle.h"
#include "fetchhub/bt_texts.h"
#include "fetchhub/em_handle.h"
#include "fetchhub/ini.h"
#include "fetchhub/manager.h"
#include "fetchhub/p2s_handle.h"
#include "fetchhub/texts.h"
#include "platform/file_io.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

// Texts that are not paths keep at most this many characters when read back.
constexpr size_t kTextFieldChars = 259;

std::u16string ItemSection(int index) {
  return std::u16string(kItemSectionPrefix) + platform::ToWideDecimal(index);
}

// The index of an "Item_<n>" section name, or -1.
int ItemIndexOf(std::u16string_view name) {
  if (name.size() <= kItemSectionPrefix.size() || name.size() > kItemSectionPrefix.size() + 10) {
    return -1;
  }
  if (!platform::EqualsIgnoreCase(name.substr(0, kItemSectionPrefix.size()), kItemSectionPrefix)) {
    return -1;
  }
  const std::optional<int> value =
      platform::ParseDecimal<int>(name.substr(kItemSectionPrefix.size()));
  // Only the canonical name ("Item_7", not "Item_007") is the section of item 7.
  if (!value || !platform::EqualsIgnoreCase(ItemSection(*value), name)) return -1;
  return *value;
}

// A text on one line, as a profile value must be.
std::u16string OneLine(std::u16string_view text) {
  std::u16string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
  return line;
}

// A link to a local torrent file: a drive path, or an absolute path on this system.
bool IsLocalFileLink(std::u16string_view link) {
  return link.find(kDrivePathMarker) != std::u16string_view::npos ||
         (!link.empty() && link.front() == u'/');
}

// Whether "ItemCount" can decide how many items are read: it is there and starts with a
// number that is not negative (read as the core always read it, the C library's atol).
bool ItemCountIsUsable(std::u16string_view text) {
  if (!text.empty() && text.front() == u'+') text.remove_prefix(1);
  return !text.empty() && text.front() >= u'0' && text.front() <= u'9';
}

// A user or group id as stored: decimal digits only, within 32 bits and not the -1 that no
// user can be.
std::optional<std::uint32_t> StoredId(std::u16string_view text) {
  return platform::ParseDecimal<std::uint32_t>(text, {.maxDigits = 10}, 0, 0xFFFFFFFEu);
}

}  // namespace

// The owner an item section names, if it names one completely. An item with a damaged owner is
// given to nobody in particular rather than to the process: a service running as root then
// still does not write for it as root.
std::optional<std::pair<std::uint32_t, std::uint32_t>> StoredOwner(CIni& ini) {
  const std::u16string uid = ini.ReadText(kKeyOwnerUid);
  const std::u16string gid = ini.ReadText(kKeyOwnerGid);
  if (uid.empty() && gid.empty()) return std::nullopt;
  const auto u = StoredId(uid);
  const auto g = StoredId(gid);
  if (!u || !g) return std::pair<std::uint32_t, std::uint32_t>{kNobodyId, kNobodyId};
  return std::pair<std::uint32_t, std::uint32_t>{*u, *g};
}

std::optional<platform::UserIdentity> StoredOwnerIdentity(CIni& ini) {
  const auto owner = StoredOwner(ini);
  if (!owner) return std::nullopt;
  return platform::UserIdentity::OfUser(owner->first, owner->second);
}

namespace {

// The full path an item section names for its file (folder and plain file name), or empty.
std::filesystem::path NamedFile(CIni& ini) {
  const std::u16string folder = ini.ReadText(kKeyPath);
  const std::u16string name = ini.ReadText(kKeyFilename);
  if (folder.empty() || name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\\") != std::u16string::npos) {
    return {};
  }
  return platform::ToPath(folder) / platform::ToPath(name);
}

// A path's text with each run of separators made one: two paths have the same text exactly when
// they are equal part by part.
std::string FileKey(const std::filesystem::path& file) {
  std::string key;
  key.reserve(file.native().size());
  for (char c : file.native()) {
    if (c != '/' || key.empty() || key.back() != '/') key.push_back(c);
  }
  return key;
}

}  // namespace

platform::Result<std::string> Manager::ReadDatabaseBytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto bytes = platform::ReadFileBounded(file, platform::kMaxProfileFileBytes);
    if (bytes) return bytes;
    // Started empty, the core would hand out again the ids of the tasks this file holds, which
    // the client still knows: it refuses to start instead, and keeps the file for repair.
    std::string text = file.filename().string() + " cannot be read (" + bytes.error().message + ")";
    if (auto moved = platform::MoveFileAside(file, kDamagedLabel)) {
      text += "; it was moved aside as " + moved->string();
    } else {
      text += "; it could not be moved aside (" + moved.error().message + ")";
    }
    return platform::Error{text + "; its tasks and ids are unknown, so the core does not start " +
                           "with an empty database"};
  }
  // The database is missing: when an earlier start moved it aside as damaged, starting empty
  // would reuse the ids of its tasks all the same.
  const std::string prefix = file.filename().string() + "." + kDamagedLabel + "-";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    return platform::Error{
        file.filename().string() + " is missing and " + entry.path().string() +
        " was moved aside as damaged: its tasks and ids are unknown, so the core does not start "
        "with an empty database (new tasks would take their ids); repair it and rename it " +
        file.filename().string() + ", or remove it to start afresh"};
  }
  return std::string();
}

void Manager::KeepDatabaseLayout(platform::ProfileDocument loaded, int written) {
  // The item sections beyond what the first save writes stay in the file, their keys as stored.
  std::vector<std::pair<int, std::u16string>> beyond;
  for (const std::u16string& name : loaded.SectionNames()) {
    const int index = ItemIndexOf(name);
    if (index >= written) beyond.emplace_back(index, name);
  }
  std::sort(beyond.begin(), beyond.end());
  platform::ProfileWriter out(loaded.encoding(), {});
  dbItemStarts_.clear();
  for (const auto& [index, name] : beyond) {
    dbItemStarts_.emplace_back(index, out.size());
    (void)out.Section(name);
    for (const std::u16string& key : loaded.KeyNames(name)) {
      out.Line(key + u"=" + *loaded.Find(name, key));
    }
  }
  dbFile_ = std::move(out).Take();
  // Every other line but the settings a save writes.
  dbHead_ = std::move(loaded);
  dbHead_.EraseSectionsIf([](std::u16string_view name) { return ItemIndexOf(name) >= 0; });
  for (std::u16string_view key :
       {kKeyItemCount, kKeyTaskIndex, kKeyEnableP2S, kKeyEnableP2P, kKeyEnableBT, kKeyEnableResume,
        kKeyEnableRepeat, kKeyEnableAddShare, kKeyTitle, kKeyTabPercent}) {
    dbHead_.DeleteKey(kSectionDatabase, key);
  }
}

void Manager::KeepUnreadItems(CIni& ini, const std::set<int>& beyond) {
  for (int index : beyond) {
    ini.SetSection(ItemSection(index));
    // A copy of a loaded task (left by a save after a delete) holds nothing of its own.
    const auto filed = tasksById_.find(ini.ReadInt(kKeyTaskIndex, 0));
    if (filed != tasksById_.end() && ini.ReadText(kKeyLink) == filed->second->GetLink()) continue;
    unreadItems_.push_back(KeptItem{ini.ReadSection()});
  }
}

void Manager::ReserveNamedIdsAndFiles(CIni& ini, const std::set<int>& read,
                                      const std::set<int>& beyond) {
  // The files the filed tasks use are theirs. Kept as texts in a hash set: an ordered set of
  // paths would compare them part by part, thousands of times.
  std::unordered_set<std::string> inUse;
  inUse.reserve(tasksById_.size());
  for (const auto& [id, task] : tasksById_) {
    if (*task->GetFileName() != u'\0' && *task->GetPath() != u'\0') {
      inUse.insert(
          FileKey(platform::ToPath(task->GetPath()) / platform::ToPath(task->GetFileName())));
    }
  }
  for (const std::set<int>* indexes : {&read, &beyond}) {
    for (int index : *indexes) {
      ini.SetSection(ItemSection(index));
      taskIndex_ = std::max(taskIndex_, ini.ReadInt(kKeyTaskIndex, 0));
      const std::filesystem::path named = NamedFile(ini);
      if (!named.empty() && inUse.count(FileKey(named)) == 0) {
        (void)options_.engines.p2s->ReserveFileName(platform::FromPath(named).c_str());
      }
    }
  }
}

platform::Status Manager::LoadDatabase() {
  const std::filesystem::path file = DatabaseFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    return platform::Error{"cannot create " + file.parent_path().string() + ": " + ec.message(),
                           ec.value()};
  }
  if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) {
    return platform::Error{file.string() + " is not a file"};
  }
  platform::Result<std::string> bytes = ReadDatabaseBytes(file);
  if (!bytes) return bytes.error();
  // Read once: the load reads a dozen keys per item.
  platform::ProfileSnapshot snapshot = platform::ProfileSnapshot::Parse(*bytes);
  CIni ini(file, kSectionDatabase);
  ini.ReadFrom(&snapshot);
  // "ItemCount" decides how many items are read, as it always did; but when it is missing,
  // negative or not a number at all, every item section present is read rather than none.
  const int itemCount = ItemCountIsUsable(ini.ReadText(kKeyItemCount))
                            ? ini.ReadInt(kKeyItemCount, 0)
                            : std::numeric_limits<int>::max();
  // A negative counter would hand out ids below 1.
  taskIndex_ = std::max(0, ini.ReadInt(kKeyTaskIndex, 0));
  settings_.tabPercent = std::clamp(ini.ReadInt(kKeyTabPercent, 40), 0, 100);
  settings_.enableP2S = ini.ReadFlag(kKeyEnableP2S, true);
  settings_.enableBT = ini.ReadFlag(kKeyEnableBT, true);
  settings_.enableP2P = ini.ReadFlag(kKeyEnableP2P, true);
  settings_.enableResume = ini.ReadFlag(kKeyEnableResume, true);
  settings_.enableRepeat = ini.ReadFlag(kKeyEnableRepeat, false);
  settings_.enableAddShare = ini.ReadFlag(kKeyEnableAddShare, true);
  if (options_.engines.share) {
    options_.engines.share->SetAllowAddShare(settings_.enableAddShare ? 1 : 0);
  }
  if (std::u16string title = ini.ReadText(kKeyTitle); !title.empty()) settings_.title = title;

  // Only sections that exist are visited, so a damaged count costs nothing; "ItemCount" still
  // decides which of them are read.
  std::set<int> indexes;
  std::set<int> beyond;
  for (const std::u16string& name : ini.SectionNames()) {
    const int index = ItemIndexOf(name);
    if (index < 0) continue;
    (index < itemCount ? indexes : beyond).insert(index);
  }
  for (int index : indexes) {
    ini.SetSection(ItemSection(index));
    LoadItem(ini, index);
  }
  // Ids handed out later never meet a loaded one, even when the stored counter was behind.
  if (!tasksById_.empty()) taskIndex_ = std::max(taskIndex_, tasksById_.rbegin()->first);
  KeepUnreadItems(ini, beyond);
  ReserveNamedIdsAndFiles(ini, indexes, beyond);
  // eD2k tasks take fresh ids from the counter, one each, in the order they were read; coming
  // after every stored id, they never meet one. With the counter at its end they stay as stored.
  for (std::unique_ptr<CTaskBase>& task : loadedEd2k_) {
    if (taskIndex_ == std::numeric_limits<int>::max()) {
      SetLastError(kErrNoTaskIdLeft);
      continue;
    }
    task->SetId(++taskIndex_);
    File(std::move(task));
  }
  loadedEd2k_.clear();
  ini.ReadFrom(nullptr);
  KeepDatabaseLayout(std::move(snapshot).TakeDocument(),
                     static_cast<int>(tasksById_.size() + keptItems_.size() + unreadItems_.size()));

  // One save after the load, none when the file already holds what it would write.
  if (!tasksById_.empty() || !keptItems_.empty() || !unreadItems_.empty()) {
    if (platform::Status s = SaveDatabase(&*bytes); !s)
      SetLastError(u"task database not saved", s.error());
  }
  return {};
}

void Manager::LoadItem(CIni& ini, int index) {
  std::u16string referer = ini.ReadText(kKeyReferer).substr(0, kTextFieldChars);
  const std::u16string path = ini.ReadText(kKeyPath);
  int id = ini.ReadInt(kKeyTaskIndex, 0);
  const std::u16string link = ini.ReadText(kKeyLink);
  if (link.empty()) return;  // nothing to download

  const bool ed2k = link.find(kEd2kMarker) != std::u16string::npos;
  if (ed2k && options_.engines.em) {
    StoredEd2kTask stored{link,
                          path,
                          ini.ReadText(kKeyReferer),  // the part-file path, read whole
                          ini.ReadText(kKeyFilename),
                          static_cast<std::int64_t>(ini.ReadUInt64(kKeyFileSize)),
                          static_cast<std::int64_t>(ini.ReadUInt64(kKeyDownloaded)),
                          ini.ReadReal(kKeyPercent),
                          ini.ReadUnsigned(kKeyCompleted) & 0xFFFF,
                          ini.ReadUnsigned(kKeyError) & 0xFFFF};
    auto task = [&] {
      platform::ActAsUser as(StoredOwnerIdentity(ini));
      return CEMHandle::Restore(*this, *options_.engines.em, stored);
    }();
    if (auto owner = StoredOwner(ini)) task->SetOwner(owner->first, owner->second);
    if (task->linkParsed()) {
      // Its stored id is not restored: it is filed with a fresh one after every item is read.
      loadedEd2k_.push_back(std::move(task));
      return;
    }
    SetLastError(u"task database item " + platform::ToWideDecimal(index) +
                 u" kept, not loaded: not an eD2k file link");
  }
  if (!ed2k && IsLocalFileLink(link) && btReady_) {
    LoadBTItem(ini, index, link, referer, path, id);
    return;
  }
  if (ed2k || IsLocalFileLink(link)) {
    // eD2k and BitTorrent items wait, as stored, for a build with their engines.
    keptItems_.push_back(KeptItem{ini.ReadSection()});
    taskIndex_ = std::max(taskIndex_, id);
    return;
  }
  if (FindByHash(link) != nullptr) return;  // the same link twice: one task

  auto task = CP2SHandle::Restore(*this, link, ini.ReadText(kKeyFilename), referer, path, id,
                                  static_cast<std::int64_t>(ini.ReadUInt64(kKeyFileSize)));
  if (!task) {
    SetLastError(u"task database item " + platform::ToWideDecimal(index) + u" kept, not loaded",
                 task.error());
    keptItems_.push_back(KeptItem{ini.ReadSection()});
    return;
  }
  CTaskBase& t = *task.value();
  // A damaged database may repeat an id or lack one: such a task gets a fresh id, and with no
  // id left it stays as stored.
  if (id < 1 || tasksById_.count(id) != 0) {
    if (taskIndex_ == std::numeric_limits<int>::max()) {
      SetLastError(kErrNoTaskIdLeft);
      keptItems_.push_back(KeptItem{ini.ReadSection()});
      return;
    }
    t.SetId(++taskIndex_);
  }
  TaskAccess::Completed(t) = ini.ReadUnsigned(kKeyCompleted) & 0xFFFF;
  TaskAccess::Error(t) = ini.ReadUnsigned(kKeyError) & 0xFFFF;
  TaskAccess::Percent(t) = ini.ReadReal(kKeyPercent);
  TaskAccess::Reason(t) = ini.ReadText(kKeyReason);
  if (auto owner = StoredOwner(ini)) t.SetOwner(owner->first, owner->second);
  File(std::move(task).value());
}

platform::Status Manager::SaveDatabase(const std::string* onDisk) {
  dirty_ = 0;
  lastSaveTick_ = options_.clock();
  bool written = true;
  // The settings go into the lines kept outside the items; the file is formatted whole into one
  // buffer and replaced in one step.
  const auto setting = [&](std::u16string_view key, std::u16string value) {
    if (platform::CheckProfileValue(value) != platform::ProfileTextError::kNone) {
      written = false;
      return;
    }
    dbHead_.Set(kSectionDatabase, key, value);
  };
  using platform::ToWideDecimal;
  setting(kKeyItemCount,
          ToWideDecimal(static_cast<std::int64_t>(tasksById_.size() + keptItems_.size())));
  setting(kKeyTaskIndex, ToWideDecimal(taskIndex_));
  setting(kKeyEnableP2S, ToWideDecimal(settings_.enableP2S ? 1 : 0));
  setting(kKeyEnableP2P, ToWideDecimal(settings_.enableP2P ? 1 : 0));
  setting(kKeyEnableBT, ToWideDecimal(settings_.enableBT ? 1 : 0));
  setting(kKeyEnableResume, ToWideDecimal(settings_.enableResume ? 1 : 0));
  setting(kKeyEnableRepeat, ToWideDecimal(settings_.enableRepeat ? 1 : 0));
  setting(kKeyEnableAddShare, ToWideDecimal(settings_.enableAddShare ? 1 : 0));
  setting(kKeyTitle, platform::NormalizeProfileValue(settings_.title));
  setting(kKeyTabPercent, ToWideDecimal(settings_.tabPercent));

  platform::ProfileWriter out(dbHead_.encoding(), dbHead_.Serialize());
  // About the size of the last save: the buffer does not grow by copies as it fills.
  out.Reserve(dbFile_.size() + dbFile_.size() / 8 + 4096);
  std::vector<std::pair<int, size_t>> starts;
  starts.reserve(tasksById_.size() + keptItems_.size() + unreadItems_.size() +
                 dbItemStarts_.size());
  int n = 0;
  const auto section = [&] {
    starts.emplace_back(n, out.size());
    written &= out.Section(kItemSectionPrefix, n++);
  };
  for (auto& [id, taskPtr] : tasksById_) {
    CTaskBase& task = *taskPtr;
    section();
    written &= out.Key(kKeyLink, task.GetLink());
    written &= out.Key(kKeyReferer, task.GetReferer());
    written &= out.Key(kKeyRename, task.GetRename());
    written &= out.Key(kKeyPath, task.GetPath());
    written &= out.Key(kKeyTaskIndex, task.GetId());
    written &= out.Key(kKeyHandleId, task.GetHandleId());
    written &= out.Key(kKeyIndexBeg, static_cast<std::int32_t>(TaskAccess::IndexBeg(task)));
    written &= out.Key(kKeyIndexEnd, static_cast<std::int32_t>(TaskAccess::IndexEnd(task)));
    written &= out.Key(kKeyFilename, task.GetFileName());
    written &= out.Key(kKeyFileSize, static_cast<std::uint64_t>(task.GetFileSize()));
    written &= out.Key(kKeyDownloaded, static_cast<std::uint64_t>(task.GetDownloaded()));
    written &= out.RealKey(kKeyPercent, task.GetPercent());
    written &=
        out.Key(kKeyCompleted, static_cast<int>(static_cast<std::uint16_t>(task.IsCompleted())));
    written &= out.Key(kKeyError, static_cast<int>(static_cast<std::uint16_t>(task.IsError())));
    if (task.GetKind() == kKindBitTorrent) written &= out.Key(kKeyMagnetLink, MagnetLinkOf(task));
    // Only a task with a reason or an owner has those keys.
    if (const std::u16string reason = OneLine(task.GetReason()); !reason.empty()) {
      written &= out.Key(kKeyReason, reason);
    }
    std::uint32_t uid = 0, gid = 0;
    if (task.GetOwner(uid, gid)) {
      written &= out.Key(kKeyOwnerUid, static_cast<std::int64_t>(uid));
      written &= out.Key(kKeyOwnerGid, static_cast<std::int64_t>(gid));
    }
  }
  // Items beyond the count stay beyond it, as read: never loaded, never lost.
  for (const std::vector<KeptItem>* items : {&keptItems_, &unreadItems_}) {
    for (const KeptItem& item : *items) {
      section();
      for (const auto& [key, value] : item.keys) written &= out.Key(key, value);
    }
  }
  // Sections the last save wrote beyond this save's items stay in the file as they were.
  const auto stale = std::find_if(dbItemStarts_.begin(), dbItemStarts_.end(),
                                  [n](const auto& start) { return start.first >= n; });
  if (stale != dbItemStarts_.end()) {
    const size_t from = stale->second;
    const size_t at = out.size();
    out.Append(std::string_view(dbFile_).substr(from));
    for (auto it = stale; it != dbItemStarts_.end(); ++it) {
      starts.emplace_back(it->first, it->second - from + at);
    }
  }
  std::string bytes = std::move(out).Take();
  const std::filesystem::path file = DatabaseFile();
  if (onDisk == nullptr || bytes != *onDisk) {
    if (platform::Status s = platform::ReplacePrivateProfile(file, bytes); !s) return s;
  }
  dbFile_ = std::move(bytes);
  dbItemStarts_ = std::move(starts);
  if (!written) return platform::Error{"a value could not be written to " + file.string()};
  return {};
}

}  // namespace fetchhub
