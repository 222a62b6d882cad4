// What a task needs from the manager that files it: the engine settings, the dirty mark of the
// database, the HTTP/FTP engine, and the follow-up of a finished torrent download.
#pragma once

#include <memory>
#include <optional>

#include "fetchhub/include/fetchhub/fetchhub.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/user_identity.h"

namespace fetchhub {

// Engine switches and display settings kept in the database.
struct EngineSettings {
  bool enableP2S = true;
  bool enableBT = true;
  bool enableP2P = true;
  bool enableResume = true;
  bool enableRepeat = false;
  bool enableAddShare = true;
  int tabPercent = 40;
  std::u16string title = u"DownloadMng";
};

class TaskHost {
 public:
  virtual ~TaskHost() = default;
  virtual void MarkDirty() = 0;
  // Stores the task database now: a completion is durable before anyone is told of it. False
  // when it could not be written (the reason is the last error).
  virtual bool SaveNow() = 0;
  virtual EngineSettings Settings() const = 0;
  // The HTTP/FTP engine the task's transfers come from; null when there is none.
  virtual P2SDriver* P2S() = 0;
  // A finished download that is a torrent file: open it as a BitTorrent task and add it unless
  // a filed task has its key. 1 when added or duplicate, 0 when it could not be opened.
  virtual int OnTorrentDownloaded(const std::u16string& torrentPath) = 0;
  // A task failed for `reason` (the last error text tells it).
  virtual void ReportTaskError(int id, std::u16string_view reason) = 0;
};

// The core's access to the protected fields of a task.
struct TaskAccess {
  static std::u16string& FileName(CTaskBase& t) { return t.FileName; }
  static std::u16string& Path(CTaskBase& t) { return t.Path; }
  static std::u16string& Referer(CTaskBase& t) { return t.Referer; }
  static std::u16string& Link(CTaskBase& t) { return t.Link; }
  static std::int64_t& FileSize(CTaskBase& t) { return t.FileSize; }
  static std::int32_t& Completed(CTaskBase& t) { return t.Completed; }
  static std::int32_t& Error(CTaskBase& t) { return t.Error; }
  static double& Percent(CTaskBase& t) { return t.Percent; }
  static std::int64_t& IndexBeg(CTaskBase& t) { return t.IndexBeg; }
  static std::int64_t& IndexEnd(CTaskBase& t) { return t.IndexEnd; }
  static bool& OpenWhenDone(CTaskBase& t) { return t.OpenWhenDone; }
  static std::int32_t& State(CTaskBase& t) { return t.State; }
  static std::int32_t& BlockCount(CTaskBase& t) { return t.BlockCount; }
  static std::u16string& Reason(CTaskBase& t) { return t.Reason; }
  // The credentials the task's file work is done with (see CTaskBase::SetOwner); none for a
  // task without an owner.
  static std::optional<platform::UserIdentity> Owner(const CTaskBase& t) {
    if (!t.HasOwner) return std::nullopt;
    return platform::UserIdentity::OfUser(t.OwnerUid, t.OwnerGid);
  }
};

}  // namespace fetchhub
