// The download manager: the client's one owner of download tasks. It keeps a DownloadItem for
// every service task the client created (in priority order), lets at most MaxDownCount of them
// run at once, asks for download authorization before each start, polls the service for
// progress, maps service states to client states, reports every change through its change
// callback, keeps the task list file up to date and sets the service's speed cap.
//
// One scheduler thread runs a pass every passInterval (100 ms): reorder request, queued
// start/pause commands, a poll of all items (starting waiting items while slots are free), every
// 100th pass the speed cap and the speed report, and a save of the task list every 50th pass and
// at once after an item completed, failed or was paused by the service. The poll comes every
// fifth pass while nothing downloads; while something does, at every pass, and between passes
// the downloading items are asked every runningPollInterval whether their run ended, so that a
// finished download frees its slot and the next waiting one starts within tens of milliseconds
// instead of up to half a second later. Items not yet queried since they were loaded are polled
// at the first pass, so a list shows its progress at once.
// The UI never starts or pauses a task itself; it queues a command.
//
// No call of the manager waits on the network or on the service: the scheduler makes its
// download checks and service calls with no lock held that the other calls need, and a delete
// hands the service's part to the scheduler. Every call from another thread (a window's) takes
// the lock only to read or change the items themselves.
//
// Starts wait while a login is under way, and while the song-library server cannot be reached
// for the download check: such items stay waiting and are tried again (after the login has
// ended, or after a back-off that grows to kMaxCheckBackoff). Only a refusal fails an item. An
// item that fails or that the service stops by itself carries the reason (DownloadItem::reason).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/downloads/download_item.h"
#include "client/downloads/download_rows.h"
#include "client/downloads/record_file.h"
#include "client/downloads/service_connection.h"
#include "client/downloads/task_list_store.h"
#include "client/web/download_check.h"
#include "platform/result.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace tunehaul {

// What the manager takes from its surroundings. Every function must be set unless it says it
// may be empty.
struct DownloadManagerHost {
  IDownloadService& service;
  // Download authorization: the catalogue path and the catalogue size in decimal
  // (AccountService::AuthorizeDownload).
  std::function<DownloadCheck(platform::WStringView path, platform::WStringView size)> authorize;
  // The speed cap for the service in bytes per second, 0 for none
  // (AccountService::MaxDownloadSpeed).
  std::function<int()> maxDownloadSpeed;
  // Receives the list of running downloads for the statistics report
  // (AccountService::SetActiveDownloads).
  std::function<void(platform::WString)> reportActiveDownloads;
  // How many downloads may run at once (CAppSettings::MaxDownCount), read every pass.
  std::function<int()> maxDownCount;
  // The folder new tasks save into (CAppSettings::CacheDir).
  std::function<platform::WString()> cacheDir;
  // The task list file ("dwcorelist.db", TaskListFilePath()); loaded by the constructor.
  std::filesystem::path taskListFile;
  std::chrono::milliseconds passInterval{100};
  // True while a login is under way (AccountService::State() is LoginPending): starts wait for
  // its answer. May be empty: no login is ever under way.
  std::function<bool()> loginPending;
  // Told of every event worth a line in the client log: a download that completed, failed,
  // was stopped by the service, or waits for the server, with the reason. Called on the
  // scheduler thread (or the destructor's), without the manager's lock, in the order the events
  // happened. May be empty.
  std::function<void(const DownloadItem& item, std::string_view event)> logEvent;
  // The first wait before the download check is asked again after the server could not be
  // reached; it doubles with every failed check up to kMaxCheckBackoff.
  std::chrono::milliseconds checkBackoff{1000};
  // While items download: how often, between passes, the service is asked whether their runs
  // ended (one status call per downloading item).
  std::chrono::milliseconds runningPollInterval{10};
  // False for a front end that only adds songs and ends (tunehaul-cli add): no scheduler thread
  // runs, so nothing is polled, started, stopped or reordered, and commands stay queued unused.
  // Creating tasks, deleting (the destructor hands the deletes to the service) and saving work
  // as always.
  bool runScheduler = true;
};

// The server could not be reached for a download check: why, and when it is asked again.
struct CheckOutage {
  std::string reason;
  std::string text;  // the reason and the local time of the next check, for people
  std::chrono::steady_clock::time_point retryAt;
  int failures = 0;  // checks in a row that found no server
};

class DownloadManager {
 public:
  // Called without the manager's lock held: on the scheduler thread for the changes it made, on
  // the thread that called DeleteItem or Refresh for theirs; never two calls at once, and never
  // with a change older than one already reported for the item. It may call the manager (read
  // items, queue commands, even delete); it should return quickly, as a window that posts the
  // row to its own thread does, since the scheduler waits for it.
  using ChangeCallback = std::function<void(const DownloadItem& item)>;

  static constexpr int kPollPasses = 5;
  static constexpr int kSpeedPasses = 100;
  static constexpr int kSavePasses = 50;
  static constexpr std::chrono::milliseconds kMaxCheckBackoff{30000};
  static constexpr size_t kFirstQueriesAtOnce = 16;
  static constexpr int kFirstQueryCallers = 4;

  // Loads the task list file (items that were downloading come back waiting) and starts the
  // scheduler thread. A task list that cannot be read whole is moved aside first (its readable
  // items are kept); when it cannot be moved, this manager never saves over it.
  explicit DownloadManager(DownloadManagerHost host);
  // Stops the scheduler thread, saves the task list, then stops the tasks still downloading in
  // the service (they come back waiting at the next start).
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Installs (or with nullptr removes) the change callback. Once this returns, the previous
  // callback is no longer being called.
  void SetChangeCallback(ChangeCallback callback);

  // Queue a start or pause for the next pass. A start of an item already downloading does
  // nothing; a pause affects only a downloading item. Return 0.
  int QueueStart(std::int32_t taskId);
  int QueuePause(std::int32_t taskId);
  // Moves these tasks to the front, in this order, at the next pass; downloading items pushed
  // past the MaxDownCount limit go back to waiting. Returns 0.
  int Reorder(std::vector<std::int32_t> taskIds);
  // Removes the item (the change callback sees it once more in state download_state::kDeleted)
  // and has the scheduler delete its service task, with its files when deleteFiles. -1 for an
  // unknown id, else 0.
  int DeleteItem(std::int32_t taskId, bool deleteFiles);

  // Hands the deletes queued by DeleteItem to the service now, instead of at the scheduler's next
  // pass: before a link that was deleted is added anew, so the service creates a new task for
  // it rather than returning the one about to go.
  void FinishDeletes();

  // Calls the change callback with the item of this id now (nothing for an unknown id), so a
  // view that built its row from a copy catches up with changes made meanwhile.
  void Refresh(std::int32_t taskId);

  // Copies of the first item with this id, or with exactly this link (case-sensitive).
  std::optional<DownloadItem> FindById(std::int32_t taskId) const;
  std::optional<DownloadItem> FindByLink(platform::WStringView link) const;
  // For each link, the id of the first item with exactly that link, in one pass over the items.
  std::vector<std::optional<std::int32_t>> FindByLinks(
      const std::vector<platform::WString>& links) const;
  // All items in priority order (copies taken under the lock).
  std::vector<DownloadItem> Items() const;

  // The rows of the download list: one per item that has its song (AttachSong, or CreateTask of
  // an item with one), in priority order, taken at one moment. Safe to call from any thread at
  // any time; it waits for nothing but the manager's lock, which no call holds across the
  // network or the service.
  RowsSnapshot Rows() const;
  // The row of one item (with its song's fields when it has them); nullopt for an unknown id.
  std::optional<DownloadRow> Row(std::int32_t taskId) const;
  // Waits until the rows change after `version` (RowsSnapshot::version), at most `timeout`; the
  // change count then. A front end without a callback of its own (tunehaul-cli) redraws when
  // this returns a higher count.
  std::uint64_t WaitForRowChange(std::uint64_t version, std::chrono::milliseconds timeout) const;
  // Waits until every item has had its first progress query since it was loaded or created,
  // and that change was reported, at most `timeout`; false when the time ran out first.
  bool WaitForFirstPoll(std::chrono::milliseconds timeout) const;
  // Gives the item its song's fields (the song list, when it adds a song for a task that exists).
  // False for an unknown id.
  bool AttachSong(std::int32_t taskId, SongFields song);
  // AttachSong for many songs at once (the song list as loaded), in one pass over the items.
  // One entry per song: nullopt for an unknown id; otherwise the item's row when `wantRows`, or
  // an empty row when not (a front end with no views needs none).
  std::vector<std::optional<DownloadRow>> AttachSongs(
      std::vector<std::pair<std::int32_t, SongFields>> songs, bool wantRows);
  // Number of items downloading.
  int RunningCount() const;

  // Why the download service did not answer the last progress query, if it did not: the
  // reason of an activation or call failure (not of a task the service does not know).
  std::optional<std::string> ServiceUnreachable() const;

  // The outage of the song-library server the download checks currently wait out, if any.
  std::optional<CheckOutage> Outage() const;

  // Creates the service task for `item` (its link, authPath, catalogueFileSize and song; it
  // starts waiting), without starting it: prepares the link, creates the task in CacheDir, queries
  // its first progress, appends the item and saves the task list. The new task id, or why not:
  // the link cannot be prepared or stored (E_INVALIDARG), the service could not be reached, or
  // it created no task. Waits for the service (one call, bounded by the connection's time-out)
  // but holds no lock meanwhile.
  ServiceResult<std::int32_t> CreateTask(DownloadItem item);
  // CreateTask for many items (a song list queued in one step): the service tasks are created in
  // the order given, the items that got one are appended in that order, and the task list is
  // written once, before this returns. One result per item, in the same order; an item that
  // failed (its link, or the service refused it) costs none of the others their task.
  std::vector<ServiceResult<std::int32_t>> CreateTasks(std::vector<DownloadItem> items);

  // Writes the task list file now; false when it could not be written.
  bool Save();

  // The task list file as the constructor found it damaged; nullopt when it was read whole.
  const std::optional<downloads::ListDamage>& TaskListDamage() const { return taskListDamage_; }
  // After a damaged task list only: keeps a song whose task record was lost. Adds a failed item
  // with the task id, the song's catalogue path and size, an empty link and the reason
  // kTaskListDamagedReason (saved like any item, so the song is found again after a restart).
  // False, adding nothing, when the task list was not damaged or an item has the id already.
  bool KeepLostTask(std::int32_t taskId, platform::WStringView authPath, std::int64_t fileSize);

 private:
  struct Command {
    std::int32_t taskId;
    int operation;  // kStartCommand or kPauseCommand
  };
  struct ServiceDelete {
    DownloadItem item;  // as it was removed, for the log
    bool deleteFiles;
  };

  void Run(const platform::ManualResetEvent& stop);
  // True when the poll cannot wait for its fifth pass: items download, or were never queried.
  bool PollDue() const;
  // Waits out the rest of the pass; while items download, asks every runningPollInterval
  // whether their runs ended, and when one did, polls at once (the next waiting item starts).
  void WaitForNextPass(const platform::ManualResetEvent& stop,
                       std::chrono::steady_clock::time_point next, int maxDownCount);
  // Asks the service for the progress of every downloading item; true when a run ended.
  bool CheckRunning();
  // Writes the task list when an end, a pause or a delete asks for it, or when `regular`.
  void SaveIfNeeded(bool regular);
  // Each step takes the lock only around its reading and changing of items; the service calls
  // and download checks between run without it. An item deleted meanwhile is let go.
  void ApplyReorder(int maxDownCount);
  void ApplyCommands(int maxDownCount);
  // `queryRunning` false: the downloading items were asked just before (CheckRunning), and the
  // poll only starts, first-queries and reports.
  void Poll(int maxDownCount, bool queryRunning = true);
  // `held`: why a start in this poll was held back (a login under way, the server's back-off),
  // if one was; the waiting items after it then wait for the same reason, so that none of them
  // overtakes it.
  void PollItem(std::int32_t taskId, int maxDownCount, std::optional<platform::WString>& held,
                bool queryRunning);
  // The progress query of a downloading item, which may end its run.
  void QueryRunning(std::int32_t taskId);
  // The first query of an item after it was loaded or created.
  void FirstQuery(std::int32_t taskId);
  // The first queries of a long list's finished, paused and failed items (after a start of the
  // client, the bulk of its items), kFirstQueryCallers at a time, before the poll goes through
  // the list; fewer than kFirstQueriesAtOnce are left to the poll.
  void FirstQueriesAtOnce();
  void TakeFirstAnswer(std::int32_t taskId, ServiceResult<ServiceTaskInfo> answer);
  // Why the start was held back and the item left waiting (a login is under way, or the
  // song-library server could not be reached); nullopt when it started or failed.
  std::optional<platform::WString> StartItem(std::int32_t taskId);
  // Leaves a waiting item waiting for `reason`.
  void HoldLocked(DownloadItem& item, platform::WString reason);
  void StopRunning(std::int32_t taskId, std::int32_t newState);
  void RunServiceDeletes();
  void SpeedPass();
  // Hands the changes queued by the pass to the change callback.
  void DeliverReports();

  // The item with this id, or null; with the lock held. Looks first where the last item was
  // found and just after it, so that a walk through the list in order finds each item at once.
  DownloadItem* FindLocked(std::int32_t taskId);
  void FailLocked(DownloadItem& item, std::string_view reason);
  // A downloading item whose service state ended the run: complete, failed or (with
  // takeStopped) paused; it leaves the running count and the list is saved. The state it ended
  // in, or -1 when the run goes on.
  std::int32_t EndRunLocked(DownloadItem& item, bool takeStopped);
  // Asks the service why the task failed or stopped (no lock held) and keeps the answer with
  // the item.
  void AskServiceWhy(std::int32_t taskId);
  // After EndRunLocked: a run that ended failed or paused gets the service's reason and a line
  // in the log.
  void RunEnded(std::int32_t taskId, std::int32_t ended);
  void LogLocked(const DownloadItem& item, std::string_view event);
  void ReportLocked(DownloadItem& item);
  // The rows changed: a new change count, and the waiters of WaitForRowChange wake.
  void RowsChangedLocked();
  // The task list as it is now, to be written without the lock (nullopt: never saved over);
  // WriteSave writes it unless a list taken later was written already.
  struct PendingSave {
    std::uint64_t serial = 0;
    std::vector<StoredTask> tasks;
  };
  std::optional<PendingSave> TakeSaveLocked();
  // Writes the list unless it is the one written last (a save with nothing changed costs a
  // comparison, not a rewrite of the file).
  bool WriteSave(const std::optional<PendingSave>& save);
  // Hands the log lines queued under the lock to logEvent.
  void DeliverLogs();

  DownloadManagerHost host_;
  // Set once by the constructor.
  std::optional<downloads::ListDamage> taskListDamage_;

  mutable std::mutex lock_;  // guards everything below
  std::vector<std::int32_t> reorder_;
  std::vector<DownloadItem> items_;
  std::vector<Command> commands_;
  std::vector<ServiceDelete> serviceDeletes_;  // for the scheduler
  std::vector<DownloadItem> reports_;          // changes for the callback, oldest first
  int running_ = 0;
  size_t unqueried_ = 0;  // items without their first progress query yet
  size_t findHint_ = 0;  // where FindLocked found its last item
  std::optional<CheckOutage> outage_;
  std::optional<std::string> serviceUnreachable_;
  std::minstd_rand random_{std::random_device{}()};
  // An item completed, failed or was paused from downloading since the last save.
  bool saveNeeded_ = false;
  std::uint64_t rowsVersion_ = 0;
  mutable std::condition_variable rowsChanged_;
  std::uint64_t saveSerial_ = 0;
  struct LogEntry {
    DownloadItem item;
    std::string event;
  };
  std::vector<LogEntry> logs_;  // for logEvent, oldest first

  // Held while the task list file is written (taken after lock_ is released, never before it).
  std::mutex saveLock_;
  std::uint64_t writtenSerial_ = 0;  // guarded by saveLock_
  // The list as last written by this manager; nullopt until its first save.
  std::optional<std::vector<StoredTask>> written_;  // guarded by saveLock_

  // Held while the change callback runs, and while it is replaced (taken before lock_).
  // Recursive: the callback may delete an item, which reports on the same thread.
  std::recursive_mutex callbackLock_;
  ChangeCallback onChange_;  // guarded by callbackLock_

  // Set when the manager is being destroyed: the scheduler's pass ends early.
  std::atomic<bool> stopping_{false};

  // Declared last: stopped before the members above go away.
  platform::OwnedThread scheduler_;
};

}  // namespace tunehaul
