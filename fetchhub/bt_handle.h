// CBTHandle: the BitTorrent task kind, driving one job of the engine btdrv.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "btdrv/btdrv.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "fetchhub/task_host.h"
#include "platform/result.h"

namespace fetchhub {

// Priority of a file entry: downloaded, or skipped.
inline constexpr int kBTPriorityDownload = 0;
inline constexpr int kBTPrioritySkip = -3;

// A BitTorrent task as the task database keeps it.
struct BTStoredTask {
  std::u16string torrentPath;  // "Link"
  std::u16string magnetLink;   // "MagnetLink": what a task of a magnet link was made from
  std::u16string referer;
  std::u16string path;
  std::u16string rename;
  int handleId = 0;
  int id = 0;
};

// The per-file state a task keeps beside its public file list.
struct BTFileState {
  int priority = kBTPriorityDownload;
  bool padding = false;
};

// Whether a new torrent's file is left out: padding files (by name or as the engine marks
// them) and files whose extension is one of the non-media ones.
bool SkippedByDefault(std::u16string_view name, bool padding);
// A selection text: one line per file, "---" for skipped files, "+++" for the preview file
// (index `preview`, -1 for none), "+" for the others, each followed by the name and CR LF.
std::u16string SelectionText(const TaskFileList& files, const std::vector<BTFileState>& states,
                             int preview);

class CBTHandle final : public CTaskBase {
 public:
  // From a torrent file, saving into `savePath`: the job is opened and its non-media files are
  // left out.
  static platform::Result<std::unique_ptr<CBTHandle>> FromTorrent(TaskHost& host, BTEngine& engine,
                                                                  std::u16string_view torrentPath,
                                                                  std::u16string_view savePath);
  // From a magnet link; the files go into the engine's default folder.
  static platform::Result<std::unique_ptr<CBTHandle>> FromLink(TaskHost& host, BTEngine& engine,
                                                               std::u16string_view link);
  // From the task database: its torrent, or when that is gone its magnet link. An error when
  // the engine cannot open it; the loader then drops the item.
  static platform::Result<std::unique_ptr<CBTHandle>> Restore(TaskHost& host, BTEngine& engine,
                                                              const BTStoredTask& item);
  ~CBTHandle() override;

  int Start() override;
  int ReservedOperation2() override { return 0; }
  int Pause() override;
  int Stop() override;
  int Delete(int deleteFiles) override;
  int OnComplete() override;
  int OnError() override;
  int Update(int full) override;
  void RefreshSources() override;
  int RefreshFileList() override;
  bool IsRunning() override { return job_ != nullptr; }
  const char16_t* GetStateName() override;
  const TaskFileList* GetFileList() override { return &files_; }
  const char16_t* GetSourceSummary() override { return sourceSummary_.c_str(); }
  int GetKind() override { return kKindBitTorrent; }
  int RefreshEngineStatus() override { return status_.state; }
  void RefreshEngineMaps() override { RefreshPieceMap(); }
  int GetWantedDownRate() override;
  int GetWantedUpRate() override;
  bool SetSpeedLimits(int down, int up) override;
  bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) override;
  int GetBlockInfo(int* blocks, int max, int& count) override;
  int SelectPreviewFile(int index) override;
  // Fetches the torrent's piece map (one int per piece, -1 had); the number of pieces.
  virtual int RefreshPieceMap();

  // The magnet link the task was made from (empty for a torrent file).
  const std::u16string& magnetLink() const { return magnetLink_; }
  int previewIndex() const { return previewIndex_; }
  const std::vector<BTFileState>& fileStates() const { return fileStates_; }
  const std::vector<int>& pieceMap() const { return pieceMap_; }
  std::size_t peerCount() const { return peerCount_; }
  std::size_t trackerCount() const { return trackerCount_; }

 private:
  CBTHandle(TaskHost& host, BTEngine& engine);
  // Opens the job of params_; the reason when the engine refuses.
  platform::Status OpenJob();
  // Takes the torrent's description into the task's fields; false while it has not arrived.
  bool Describe();
  // Frees the job without removing it from the engine's care (its resume data stays).
  void CloseJob();

  TaskHost& host_;
  BTEngine& engine_;
  BT_JOB job_ = nullptr;
  std::unique_ptr<BT_PARAMS> params_;
  BT_STATUS status_{};
  bool described_ = false;
  TaskFileList files_;
  std::vector<BTFileState> fileStates_;
  int previewIndex_ = -1;
  std::u16string magnetLink_;
  std::vector<BT_PEER_RECORD> peers_;
  std::size_t peerCount_ = 0;
  std::vector<BT_TRACKER_RECORD> trackers_;
  std::size_t trackerCount_ = 0;
  std::vector<int> pieceMap_;
  std::u16string stateName_;
  std::u16string sourceSummary_ = u"0 | 0 (0)";
};

// The magnet link of a BitTorrent task, empty for any other task.
std::u16string_view MagnetLinkOf(CTaskBase& task);

}  // namespace fetchhub
