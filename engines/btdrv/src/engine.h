// The engine: one libtorrent session, its jobs, and the thread that reads the session's alerts
// (resume data, arrived metadata, the addresses contacted).
#pragma once

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "btdrv/btdrv.h"
#include "platform/result.h"
#include "upload_budget.h"

struct BTJob {
  int number = 0;
  lt::torrent_handle handle;
  std::string hashHex;
  // The torrent file; for the job of a link, the engine's own file for it.
  std::filesystem::path torrentFile;
  bool ownsTorrentFile = false;
  // A selection sent before the metadata arrived, applied when it does.
  std::u16string pendingSelection;
  std::u16string displayName;
  // The job's upload limit in bytes per second (0: none), the payload cap that carries it while
  // the job downloads, and the limit libtorrent's own limiter holds for it (-1: not set yet).
  int uploadLimit = 0;
  std::shared_ptr<btdrv::PayloadBudget> budget = std::make_shared<btdrv::PayloadBudget>();
  bool downloading = true;
  int appliedUploadLimit = -1;
  // The job's download limit (0: none), the one libtorrent's limiter holds (-1: not set yet), and
  // the job's download rate, protocol included, at its last status read (its host reads the
  // status before it shares out the limits each second).
  int downloadLimit = 0;
  int downloadRate = 0;
  int appliedDownloadLimit = -1;
};

namespace btdrv {

class Engine {
 public:
  static Engine& Get();

  platform::Status Init(const BT_ENGINE_OPTIONS& options);
  void Quit();
  void Configure(bool enableBT);
  platform::Status ParseLink(BT_PARAMS& params, std::u16string_view link);
  platform::Result<BTJob*> Open(BT_PARAMS& params);

  // The calls on one job: false (or 0) for a job the engine does not hold.
  bool SetProfile(BTJob* job, int maxConnections, int maxDownload, int maxUpload);
  bool GetTorrentInfo(BTJob* job, BT_TORRENT_INFO& info);
  bool SetSelection(BTJob* job, std::u16string_view text);
  bool Start(BTJob* job);
  bool Stop(BTJob* job);
  bool Remove(BTJob* job, bool deleteFiles);
  bool Close(BTJob* job);
  bool GetStatus(BTJob* job, BT_STATUS& status);
  int GetFiles(BTJob* job, BT_FILE_RECORD* records, int max);
  bool SetLimits(BTJob* job, int down, int up);
  int GetPeers(BTJob* job, BT_PEER_RECORD* records, int max);
  int GetTrackers(BTJob* job, BT_TRACKER_RECORD* records, int max);
  int GetPieceMap(BTJob* job, int* pieces, int max);
  bool CheckFinish(BTJob* job, int fileIndex, std::int64_t offset, int length, char* buffer);
  int GetBlockInfo(BTJob* job, int fileIndex, int* blocks, int max, int& count);
  std::vector<std::string> Contacted();

 private:
  Engine() = default;
  // The held job `job` points to, or null (a stale or foreign pointer is never followed).
  BTJob* Held(BTJob* job);
  std::filesystem::path ResumeFile(const std::string& hashHex) const;
  std::filesystem::path LinkTorrentFile(const std::string& hashHex) const;
  bool ApplySelection(BTJob& job, std::u16string_view text);
  void RequestSave(BTJob& job);
  // Puts the job's upload limit where it cannot slow its download (upload_budget.h).
  void ApplyUploadLimit(BTJob& job);
  // libtorrent's download limiter holds every connection of a limited job to its quota rounds,
  // which slows the start of a download even under a limit far above anything the job reaches
  // (the manager's share of "no limit" is about 1000 MiB/s). So the limit is handed to libtorrent
  // only once the job comes within reach of it (half the limit), and taken back when the job
  // falls well below it (a quarter), by the rate of the job's last status read; the manager
  // reads every task's status and then sets the limits, every second.
  void ApplyDownloadLimit(BTJob& job);
  // Waits (the lock released meanwhile) until no resume save is outstanding, at most 10 s.
  void WaitForSaves(std::unique_lock<std::mutex>& lock);
  void AlertLoop();
  // Handles the alerts; true when a job changed in a way its host should see at once.
  bool HandleAlerts(std::vector<lt::alert*>& alerts);
  void Record(std::string address);

  std::mutex mu_;  // guards everything below
  std::condition_variable saved_;
  std::unique_ptr<lt::session> session_;
  std::map<int, std::unique_ptr<BTJob>> jobs_;
  int nextNumber_ = 1;
  std::filesystem::path stateFolder_;
  std::filesystem::path defaultSaveFolder_;
  int pendingSaves_ = 0;
  std::vector<std::string> contacted_;
  bool stopAlerts_ = false;
  void (*jobChanged_)(void* context) = nullptr;
  void* jobChangedContext_ = nullptr;
  std::thread alertThread_;  // owned; joined by Quit
};

}  // namespace btdrv
