// CP2SHandle: the HTTP/FTP task kind, driving one transfer of the multi-source engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fetchhub/include/fetchhub/fetchhub.h"
#include "fetchhub/task_host.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/result.h"

namespace fetchhub {

// Block size of the HTTP/FTP kind, and the number of blocks of a file of `size` bytes.
inline constexpr int kP2SBlockSize = 16384;
int P2SBlockCount(std::int64_t size);

// The display name of a task state (0..11, "Unknown" otherwise).
std::u16string_view StateDisplayName(int state);

// What the engine's status record says about the task, taken apart from the engine so the
// mapping can be checked with crafted records.
struct P2SStatusView {
  int status = 0;
  std::u16string fileName;
  std::u16string contentHash;
  std::int64_t fileSize = 0;
  std::int64_t downloaded = 0;
  double percent = 0.0;  // 0..100 (the verify progress while verifying)
  int downloadRate = 0;
  int wantedRate = 0;
  bool verifying = false;
  bool preallocating = false;
};
P2SStatusView ReadStatusRecord(const st_TASK_INFO& info);

class CP2SHandle final : public CTaskBase {
 public:
  // A new task for `url` saving into `savePath` (id -1, state 0). Refused when the URL or the
  // folder does not fit the engine's record, rather than cut.
  static platform::Result<std::unique_ptr<CP2SHandle>> Create(TaskHost& host,
                                                              std::u16string_view url,
                                                              std::u16string_view savePath,
                                                              bool openWhenDone);
  // A task read back from the database: the record gets URL, file name, referer and folder;
  // the task gets the stored id and size.
  static platform::Result<std::unique_ptr<CP2SHandle>> Restore(
      TaskHost& host, std::u16string_view url, std::u16string_view fileName,
      std::u16string_view referer, std::u16string_view path, int id, std::int64_t fileSize);
  ~CP2SHandle() override;

  int Start() override;
  int ReservedOperation2() override { return 0; }
  int Pause() override;
  int Stop() override;
  int Delete(int deleteFiles) override;
  int OnComplete() override;
  int OnError() override;
  int Update(int full) override;
  void RefreshSources() override;
  int RefreshFileList() override { return 1; }
  bool IsRunning() override { return engine_ != nullptr; }
  const char16_t* GetStateName() override;
  const TaskFileList* GetFileList() override { return &files_; }
  const char16_t* GetSourceSummary() override;
  const char16_t* GetHash() override { return Link.c_str(); }
  int GetKind() override { return kKindHttpFtp; }
  int GetWantedDownRate() override;
  int GetWantedUpRate() override { return 0; }
  bool SetSpeedLimits(int down, int up) override;
  bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) override;
  int GetBlockInfo(int* blocks, int max, int& count) override;

  // The parameter block of the running transfer; while the task does not run, the block its
  // next start hands the engine (before the engine switches are copied in).
  st_TASK_PARAMS params() const;
  // Whether the task holds its parameter and status blocks: only while a transfer runs.
  bool holdsRunBlocks() const { return params_ != nullptr; }
  unsigned long serverCount() const { return serverCount_; }

 private:
  explicit CP2SHandle(TaskHost& host);
  // Takes the status record into the task's fields (steps after UpdateInfo).
  void ApplyStatus();
  // Stops the transfer if one runs: StopSync, then a last refresh.
  int StopTransfer();
  // The transfer's reason of its last failure or stop; empty when there is none.
  std::u16string EngineReason();
  // The parameter block as it stood when the last run ended (a new task's: URL, referer and
  // folder, no file name), rebuilt from the task's fields.
  std::unique_ptr<st_TASK_PARAMS> BuildParams() const;
  // A run ends (stopped, finished, failed, deleted): what the next start needs of the blocks is
  // kept, the blocks themselves are released.
  void EndRun();

  TaskHost& host_;
  std::unique_ptr<P2SEngine> engine_;  // made at the first Start, owned
  unsigned long serverCapacity_ = 0;
  // The parameter block (19008 bytes) and status block of a running transfer, made at Start and
  // released when the run ends: a stored task that does not run holds neither.
  std::unique_ptr<st_TASK_PARAMS> params_;
  std::unique_ptr<st_TASK_INFO> info_;
  // Of the parameter block between runs: its file name (the engine's name once known; it lags
  // behind FileName while the engine asked to start again once the size is known) and that flag.
  std::u16string blockFileName_;
  bool restartWhenSizeKnown_ = false;
  // The engine's status at the last refresh (a finished run restarts in repeat mode).
  int lastStatus_ = kP2SStatusStopped;
  std::vector<tagP2SServerItem> servers_;
  unsigned long serverCount_ = 0;
  bool verifying_ = false;
  bool preallocating_ = false;
  TaskFileList files_;
  std::u16string stateName_;
  std::u16string sourceSummary_;
};

}  // namespace fetchhub
