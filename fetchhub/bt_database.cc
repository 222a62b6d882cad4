// The BitTorrent branch of the task database's load.
#include <algorithm>

#include "fetchhub/bt_handle.h"
#include "fetchhub/bt_texts.h"
#include "fetchhub/ini.h"
#include "fetchhub/manager.h"
#include "fetchhub/texts.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

// Texts that are not paths keep at most this many characters when read back.
constexpr size_t kTextFieldChars = 259;

}  // namespace

void Manager::LoadBTItem(CIni& ini, int index, const std::u16string& link,
                         const std::u16string& referer, const std::u16string& path, int id) {
  BTStoredTask stored;
  stored.torrentPath = link;
  stored.magnetLink = ini.ReadText(kKeyMagnetLink);
  stored.referer = referer;
  stored.path = path;
  stored.rename = ini.ReadText(kKeyRename).substr(0, kTextFieldChars);
  stored.handleId = ini.ReadInt(kKeyHandleId, 0);
  stored.id = id;
  auto task = [&] {
    platform::ActAsUser as(StoredOwnerIdentity(ini));
    return CBTHandle::Restore(*this, *options_.engines.bt, stored);
  }();
  if (!task) {
    // Its torrent is gone or unreadable: the item is dropped, and the next save leaves it out.
    SetLastError(u"task database item " + platform::ToWideDecimal(index) + u" dropped",
                 task.error());
    return;
  }
  CTaskBase& t = *task.value();
  // A damaged database may repeat an id or lack one: such a task gets a fresh id.
  if (id < 1 || tasksById_.count(id) != 0) t.SetId(++taskIndex_);
  TaskAccess::IndexBeg(t) = ini.ReadInt(kKeyIndexBeg, 0);
  TaskAccess::IndexEnd(t) = ini.ReadInt(kKeyIndexEnd, 1);
  TaskAccess::Completed(t) = ini.ReadUnsigned(kKeyCompleted) & 0xFFFF;
  TaskAccess::Error(t) = ini.ReadUnsigned(kKeyError) & 0xFFFF;
  TaskAccess::Percent(t) = ini.ReadReal(kKeyPercent);
  TaskAccess::Reason(t) = ini.ReadText(kKeyReason);
  if (auto owner = StoredOwner(ini)) t.SetOwner(owner->first, owner->second);
  File(std::move(task).value());
}

}  // namespace fetchhub
