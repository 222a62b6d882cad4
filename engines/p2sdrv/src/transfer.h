// One transfer: the segments in flight, what is on disk, the resume record, retries and the
// status the P2SP object reports. Every member is guarded by the engine's mutex; the engine's
// thread drives it through Step and the libcurl callbacks.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engines/p2sdrv/src/data_file.h"
#include "engines/p2sdrv/src/range_set.h"
#include "engines/p2sdrv/src/resume_record.h"
#include "engines/p2sdrv/src/token_bucket.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/file_io.h"
#include "platform/user_identity.h"

namespace p2sdrv {

class Engine;
class Transfer;

// One HTTP or FTP request for the byte range [begin, end) (end -1: to the end of the file).
struct Request {
  Transfer* owner = nullptr;
  CURL* easy = nullptr;
  bool probe = false;     // the first request: learns the size, the name, range support
  bool sizeOnly = false;  // FTP probe: asks for the size without a body
  std::int64_t begin = 0;
  std::int64_t pos = 0;  // next byte to write; [begin, pos) is on disk
  std::int64_t end = -1;
  bool checked = false;     // the response headers were accepted
  bool reachedEnd = false;  // every byte asked for arrived
  bool paused = false;      // held back by a speed limit
  bool fatal = false;       // not worth a retry
  int round = 0;            // the transfer's retry round when the request was made
  std::string abortReason;
  // The last response's headers.
  long status = 0;
  std::int64_t contentLength = -1;
  std::int64_t rangeStart = -1;
  std::int64_t rangeTotal = -1;
  std::string etag;
  std::string lastModified;
  std::string disposition;
};

struct TransferConfig {
  std::string link;  // as given
  std::string referer;
  std::filesystem::path targetDir;
  std::string requestedName;  // the record's file name, may be empty
  bool enableResume = true;
  bool stopWhenSizeKnown = false;
  std::int64_t speedLimit = 0;
  std::optional<platform::FileIdentity> ownFile;  // a file this object finished before
  std::filesystem::path ownFilePath;
  // The user the transfer's files belong to (the one its starter acted as); none: the process.
  std::optional<platform::UserIdentity> user;
  std::string problem;  // set when the parameter record is unusable: Prepare fails with it
};

struct LogLine {
  std::string text;
  int color = 0;  // 0 information, 1 warning, 2 error
  int index = 0;
};

class Transfer {
 public:
  enum class State { kProbing, kRunning, kFinished, kFailed, kStopped };

  Transfer(Engine& engine, TransferConfig config);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks the link and the folder; false (and failed with a reason) when they are unusable.
  bool Prepare();
  // One turn of the engine loop: starts, schedules, saves, finishes.
  void Step(std::uint64_t nowMs);
  void OnRequestDone(Request* request, CURLcode code);
  bool Active() const { return state_ == State::kProbing || state_ == State::kRunning; }
  // Whether the next Step finishes the transfer (every byte is in, nothing runs).
  bool ReadyToFinish() const;
  // A descriptor of the data file for a flush before Finish (DataFile::DuplicateForFlush).
  int DuplicateForFlush() const { return file_.DuplicateForFlush(); }
  // The record a finish writes (claiming every byte), taken under the engine's lock so that the
  // engine can write it without the lock once the data is flushed (SaveFinishRecord, which only
  // writes a file of its own beside the data). After FinishRecordSaved, Finish does not write it
  // again.
  struct FinishRecord {
    std::string name;
    ResumeRecord record;
  };
  FinishRecord PrepareFinishRecord() const;
  bool SaveFinishRecord(const FinishRecord& record) const;
  void FinishRecordSaved() { finishRecordSaved_ = true; }
  // A finish whose file is in place waits for the engine to sync the folder without its lock:
  // the engine takes a descriptor of the folder (-1 when it cannot), syncs it, and hands the
  // outcome (empty, or why the sync failed) to FolderSynced, which reports the transfer finished.
  bool AwaitsFolderSync() const { return folderSyncPending_; }
  int DuplicateFolderForSync() const;
  void FolderSynced(const std::string& error);
  void RequestStop() { wantStop_ = true; }
  // Appends the requests a speed limit holds back.
  void CollectPaused(std::vector<Request*>* paused) const;
  // Whether the transfer's own limit lets a byte through now.
  bool MayReceive(std::uint64_t nowMs) { return bucket_.Allows(nowMs); }
  bool Busy() const { return busy_; }

  // Callbacks.
  std::size_t OnHeader(Request& r, const char* data, std::size_t size);
  std::size_t OnData(Request& r, const char* data, std::size_t size);

  // Status.
  void Fill(st_TASK_INFO& info) const;
  State state() const { return state_; }
  void SetSpeedLimit(std::int64_t bytesPerSecond, std::uint64_t nowMs);
  bool CheckFinish(std::int64_t offset, int length) const;
  int GetBlockInfo(int* blocks, int max, int& count) const;
  unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) const;
  bool NextLog(LogLine* line);
  const std::string& reason() const { return reason_; }
  std::filesystem::path DataPath() const;
  bool HasName() const { return !name_.empty(); }
  // After a finish: the file and its identity.
  const std::filesystem::path& finalPath() const { return finalPath_; }
  std::int64_t receivedBytes() const { return received_; }
  void Log(const std::string& text, int color = 0);
  // A finished transfer keeps the record that says so (`<name>.ztcfg3` claiming every byte) until
  // its caller has stored the completion: a new start under the same name then takes the file as
  // finished instead of downloading it again beside it. This deletes that record.
  void DropFinishedRecord();

 private:
  bool Probing() const { return state_ == State::kProbing; }
  Request* AddRequest(std::int64_t begin, std::int64_t end, bool probe);
  void Cancel(Request* r);
  void CancelAll();
  void Schedule(std::uint64_t nowMs);
  bool AcceptHeaders(Request& r);
  bool ChooseFile(Request& r);
  bool UseRecordIfValid(const ResumeRecord& record);
  void Finish();
  void Fail(const std::string& reason);
  void Stop(const std::string& reason);
  void Reset(const std::string& reason);
  void SaveRecord(std::uint64_t nowMs, bool force);
  ResumeRecord RecordOf(const RangeSet& have) const;
  void SaveRecordOnFullDisk();
  // A failed request worth another try: counts a retry round unless one already started after
  // the request was made, and sets the back-off.
  void Retry(int requestRound, const std::string& reason, bool answered);
  // The server answered a request (accepted headers, or a request done): connections that wait
  // for a first answer after a back-off may open again.
  void ServerAnswered() { rejoin_ = false; }
  std::int64_t Downloaded() const;
  // Whether `name` is the file name the core stored for this download.
  bool IsStoredName(const std::string& name) const {
    return !config_.requestedName.empty() && name == config_.requestedName;
  }
  NameOwner OwnerOf(const std::string& name) const;
  void Preload();
  void TakeRate(std::uint64_t nowMs);
  void ReleaseName();

  Engine& engine_;
  TransferConfig config_;
  std::string url_;
  bool ftp_ = false;
  State state_ = State::kProbing;
  bool wantStop_ = false;
  bool folderSyncPending_ = false;
  bool finishRecordSaved_ = false;
  bool resetPending_ = false;
  std::string resetReason_;
  bool diskFull_ = false;
  std::string reason_;

  std::string name_;  // chosen file name, empty until known
  bool claimed_ = false;
  std::int64_t size_ = -1;
  bool rangesOk_ = false;
  std::string etag_;
  std::string lastModified_;
  long fileTime_ = -1;
  RangeSet done_;
  std::optional<ResumeRecord> preloaded_;
  Folder folder_;  // the target folder, opened once
  DataFile file_;
  std::vector<std::unique_ptr<Request>> requests_;
  std::filesystem::path finalPath_;

  TokenBucket bucket_;
  // Retries: a round is one back-off, however many connections failed in it. Requests carry
  // the round they were made in; a failure of a request made before the current round began
  // belongs to that round and does not count again.
  int round_ = 0;                    // rounds so far, for stamping requests
  int roundsInRow_ = 0;              // rounds since data was last kept
  std::uint64_t outageStartMs_ = 0;  // when the first of those rounds began
  bool outageAnswered_ = false;      // the server answered at least once during them
  bool rejoin_ = false;              // after a back-off: one connection until the server answers
  std::mt19937 jitter_{std::random_device{}()};
  int resets_ = 0;
  std::uint64_t nextAttemptMs_ = 0;
  std::uint64_t lastSaveMs_ = 0;
  bool dirty_ = false;
  std::int64_t unflushed_ = 0;  // bytes written since the writeback was last started
  std::string finishedRecord_;  // the record a finish left, until DropFinishedRecord
  bool busy_ = false;
  std::int64_t received_ = 0;
  std::deque<std::pair<std::uint64_t, std::int64_t>> samples_;  // (ms, received_)
  std::int64_t rate_ = 0;

  std::deque<LogLine> log_;
  int nextLogIndex_ = 0;
  std::size_t logRead_ = 0;  // lines in log_ already handed out
};

}  // namespace p2sdrv
