// The task database: the manager's settings and every filed task in "database.ini".
#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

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

}  // namespace

platform::Status Manager::CheckDatabaseReadable(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    const auto bytes = platform::ReadFileBounded(file, platform::kMaxProfileFileBytes);
    if (bytes) return {};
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
  return {};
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
  // The files the filed tasks use are theirs.
  std::set<std::filesystem::path> inUse;
  for (const auto& [id, task] : tasksById_) {
    if (*task->GetFileName() != u'\0' && *task->GetPath() != u'\0') {
      inUse.insert(platform::ToPath(task->GetPath()) / platform::ToPath(task->GetFileName()));
    }
  }
  for (const std::set<int>* indexes : {&read, &beyond}) {
    for (int index : *indexes) {
      ini.SetSection(ItemSection(index));
      taskIndex_ = std::max(taskIndex_, ini.ReadInt(kKeyTaskIndex, 0));
      const std::filesystem::path named = NamedFile(ini);
      if (!named.empty() && inUse.count(named) == 0) {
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
  if (platform::Status readable = CheckDatabaseReadable(file); !readable) return readable;

  CIni ini(file, kSectionDatabase);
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
  for (const std::u16string& name : platform::GetPrivateProfileSectionNames(file)) {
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

  if (!tasksById_.empty() || !keptItems_.empty() || !unreadItems_.empty()) {
    if (platform::Status s = SaveDatabase(); !s)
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

platform::Status Manager::SaveDatabase() {
  dirty_ = 0;
  lastSaveTick_ = options_.clock();
  CIni ini(DatabaseFile(), kSectionDatabase);
  bool written = true;
  written &=
      ini.WriteInt(kKeyItemCount, static_cast<std::int64_t>(tasksById_.size() + keptItems_.size()));
  written &= ini.WriteInt(kKeyTaskIndex, taskIndex_);
  written &= ini.WriteInt(kKeyEnableP2S, settings_.enableP2S);
  written &= ini.WriteInt(kKeyEnableP2P, settings_.enableP2P);
  written &= ini.WriteInt(kKeyEnableBT, settings_.enableBT);
  written &= ini.WriteInt(kKeyEnableResume, settings_.enableResume);
  written &= ini.WriteInt(kKeyEnableRepeat, settings_.enableRepeat);
  written &= ini.WriteInt(kKeyEnableAddShare, settings_.enableAddShare);
  written &= ini.WriteText(kKeyTitle, settings_.title);
  written &= ini.WriteInt(kKeyTabPercent, settings_.tabPercent);

  int n = 0;
  for (auto& [id, taskPtr] : tasksById_) {
    CTaskBase& task = *taskPtr;
    ini.SetSection(ItemSection(n++));
    written &= ini.WriteText(kKeyLink, task.GetLink());
    written &= ini.WriteText(kKeyReferer, task.GetReferer());
    written &= ini.WriteText(kKeyRename, task.GetRename());
    written &= ini.WriteText(kKeyPath, task.GetPath());
    written &= ini.WriteInt(kKeyTaskIndex, task.GetId());
    written &= ini.WriteInt(kKeyHandleId, task.GetHandleId());
    written &= ini.WriteInt(kKeyIndexBeg, static_cast<std::int32_t>(TaskAccess::IndexBeg(task)));
    written &= ini.WriteInt(kKeyIndexEnd, static_cast<std::int32_t>(TaskAccess::IndexEnd(task)));
    written &= ini.WriteText(kKeyFilename, task.GetFileName());
    written &= ini.WriteUInt64(kKeyFileSize, static_cast<std::uint64_t>(task.GetFileSize()));
    written &= ini.WriteUInt64(kKeyDownloaded, static_cast<std::uint64_t>(task.GetDownloaded()));
    written &= ini.WriteReal(kKeyPercent, task.GetPercent());
    written &= ini.WriteInt(kKeyCompleted, static_cast<std::uint16_t>(task.IsCompleted()));
    written &= ini.WriteInt(kKeyError, static_cast<std::uint16_t>(task.IsError()));
    // Every BitTorrent item writes its link key, so a section reused by another task never
    // keeps a stale one.
    if (task.GetKind() == kKindBitTorrent) {
      written &= ini.WriteText(kKeyMagnetLink, MagnetLinkOf(task));
    }
    // Only a task with a reason has the key; a section reused by another task loses a stale one.
    const std::u16string reason = OneLine(task.GetReason());
    written &= reason.empty() ? ini.DeleteKey(kKeyReason) : ini.WriteText(kKeyReason, reason);
    std::uint32_t uid = 0, gid = 0;
    if (task.GetOwner(uid, gid)) {
      written &= ini.WriteInt(kKeyOwnerUid, uid);
      written &= ini.WriteInt(kKeyOwnerGid, gid);
    } else {
      written &= ini.DeleteKey(kKeyOwnerUid);
      written &= ini.DeleteKey(kKeyOwnerGid);
    }
  }
  for (const KeptItem& item : keptItems_) {
    ini.SetSection(ItemSection(n++));
    for (const auto& [key, value] : item.keys) written &= ini.WriteText(key, value);
  }
  // Items beyond the count stay beyond it, as read: never loaded, never lost.
  for (const KeptItem& item : unreadItems_) {
    ini.SetSection(ItemSection(n++));
    for (const auto& [key, value] : item.keys) written &= ini.WriteText(key, value);
  }
  if (platform::Status s = ini.Flush(); !s) return s;
  if (!written) return platform::Error{"a value could not be written to " + ini.file().string()};
  return {};
}

}  // namespace fetchhub
