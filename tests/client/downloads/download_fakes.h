// Stand-ins for the download manager's surroundings: a scripted download service and a
// listener that keeps the rows it receives, as the download list does.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/downloads/download_item.h"
#include "client/downloads/downstate_listener.h"
#include "client/downloads/service_connection.h"
#include "platform/text.h"
#include "service/interfaces.h"

namespace tunehaul::downloadtest {

// The service's task states the fake reports.
inline constexpr auto kSvcStopped = static_cast<std::int32_t>(zfps::ReportedState::kStopped);
inline constexpr auto kSvcRunning = static_cast<std::int32_t>(zfps::ReportedState::kDownloading);
inline constexpr auto kSvcError = static_cast<std::int32_t>(zfps::ReportedState::kError);
inline constexpr auto kSvcComplete = static_cast<std::int32_t>(zfps::ReportedState::kComplete);

// Holds whoever passes it while it is closed, as a server that keeps its reply back does.
class Gate {
 public:
  void Close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.wait(lock, [this] { return open_; });
  }
  // How many have come to the gate so far.
  int Arrived() const {
    std::lock_guard guard(mutex_);
    return arrived_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int arrived_ = 0;
};

// A task table the test scripts; every call is logged as text ("start 3", "stop 3",
// "delete 3 1", "speed 100", "create <link> <folder>").
class FakeService final : public IDownloadService {
 public:
  ServiceResult<CreatedTask> CreateTask(platform::WStringView link,
                                        platform::WStringView folder) override {
    if (onCreate) onCreate(link);
    std::lock_guard guard(mutex_);
    log_.push_back("create " + platform::WideToUtf8(link) + " " + platform::WideToUtf8(folder));
    if (!reachable_) return Unreachable();
    if (refuseCreate_ ||
        (!refuseLinksWith_.empty() && link.find(refuseLinksWith_) != platform::WStringView::npos)) {
      return ServiceError{platform::S_FALSE, "created no task"};
    }
    const std::int32_t id = nextId_++;
    ServiceTaskInfo& info = tasks_[id];
    info.fileSize = 1000;
    info.filePath = platform::WString(folder) + u"/song" + platform::ToWideDecimal(id) + u".mkv";
    return CreatedTask{id, info};
  }
  ServiceResult<std::int32_t> StartTask(std::int32_t taskId) override {
    startGate.Pass();
    std::lock_guard guard(mutex_);
    log_.push_back("start " + std::to_string(taskId));
    const auto task = tasks_.find(taskId);
    if (!reachable_) return Unreachable();
    if (task == tasks_.end() || refuseStart_) return ServiceError{platform::S_FALSE, "not started"};
    task->second.state = endOnStart_ >= 0 ? endOnStart_ : kSvcRunning;
    if (task->second.state == kSvcRunning) {
      queriesLeft_[taskId] = completeAfterQueries_;
      int running = 0;
      for (const auto& [id, info] : tasks_) running += info.state == kSvcRunning ? 1 : 0;
      mostRunning_ = std::max(mostRunning_, running);
    }
    return taskId;
  }
  ServiceResult<ServiceTaskInfo> QueryTask(std::int32_t taskId) override {
    std::lock_guard guard(mutex_);
    ++queries_;
    const auto task = tasks_.find(taskId);
    if (!reachable_) return Unreachable();
    if (task == tasks_.end()) return ServiceError{platform::S_FALSE, "unknown task"};
    // A download that takes this many queries: it completes on the last of them.
    if (task->second.state == kSvcRunning && completeAfterQueries_ > 0 &&
        --queriesLeft_[taskId] <= 0) {
      task->second.state = kSvcComplete;
      task->second.percent = 100;
    }
    return task->second;
  }
  ServiceStatus StopTask(std::int32_t taskId) override {
    std::lock_guard guard(mutex_);
    log_.push_back("stop " + std::to_string(taskId));
    const auto task = tasks_.find(taskId);
    if (!reachable_) return Unreachable();
    if (task == tasks_.end()) return ServiceError{platform::S_FALSE, "unknown task"};
    task->second.state = kSvcStopped;
    task->second.speed = 0;
    return ServiceDone{};
  }
  ServiceStatus DeleteTask(std::int32_t taskId, bool deleteFiles) override {
    std::lock_guard guard(mutex_);
    log_.push_back("delete " + std::to_string(taskId) + (deleteFiles ? " 1" : " 0"));
    if (!reachable_) return Unreachable();
    tasks_.erase(taskId);
    return ServiceDone{};
  }
  ServiceStatus SetMaxDownSpeed(std::int32_t bytesPerSecond) override {
    std::lock_guard guard(mutex_);
    log_.push_back("speed " + std::to_string(bytesPerSecond));
    return ServiceDone{};
  }
  ServiceResult<platform::WString> TaskReason(std::int32_t taskId) override {
    std::lock_guard guard(mutex_);
    if (!reachable_) return Unreachable();
    if (tasks_.find(taskId) == tasks_.end()) return ServiceError{platform::S_FALSE, "unknown task"};
    const auto reason = reasons_.find(taskId);
    return reason == reasons_.end() ? platform::WString() : reason->second;
  }

  // Starts wait here while it is closed: a service slow to answer.
  Gate startGate;
  // Called with each link to create, before the service looks at it (set before use).
  std::function<void(platform::WStringView link)> onCreate;

  // Script.
  void AddTask(std::int32_t taskId, std::int64_t size = 1000) {
    std::lock_guard guard(mutex_);
    tasks_[taskId].fileSize = size;
    tasks_[taskId].filePath = u"/cache/song" + platform::ToWideDecimal(taskId) + u".mkv";
    if (taskId >= nextId_) nextId_ = taskId + 1;
  }
  void SetProgress(std::int32_t taskId, std::int32_t state, float percent, std::int32_t speed) {
    std::lock_guard guard(mutex_);
    ServiceTaskInfo& info = tasks_[taskId];
    info.state = state;
    info.percent = percent;
    info.speed = speed;
  }
  void SetFileSize(std::int32_t taskId, std::int64_t size) {
    std::lock_guard guard(mutex_);
    tasks_[taskId].fileSize = size;
  }
  void SetReachable(bool value) {
    std::lock_guard guard(mutex_);
    reachable_ = value;
  }
  void RefuseCreate(bool value) {
    std::lock_guard guard(mutex_);
    refuseCreate_ = value;
  }
  // Creates no task for a link holding this text.
  void RefuseLinksWith(platform::WString part) {
    std::lock_guard guard(mutex_);
    refuseLinksWith_ = std::move(part);
  }
  // What TaskReason answers for the task.
  void SetReason(std::int32_t taskId, platform::WString reason) {
    std::lock_guard guard(mutex_);
    reasons_[taskId] = std::move(reason);
  }
  // Started tasks end at once in this service state (-1: they run).
  void EndOnStart(std::int32_t state) {
    std::lock_guard guard(mutex_);
    endOnStart_ = state;
  }
  // Started tasks complete by themselves on their n-th progress query (0: they run until told).
  void CompleteAfterQueries(int n) {
    std::lock_guard guard(mutex_);
    completeAfterQueries_ = n;
  }
  void RefuseStart(bool value) {
    std::lock_guard guard(mutex_);
    refuseStart_ = value;
  }

  // Observation.
  std::vector<std::string> Log() const {
    std::lock_guard guard(mutex_);
    return log_;
  }
  // The calls of the log that start with `prefix`, in order.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  int Queries() const {
    std::lock_guard guard(mutex_);
    return queries_;
  }
  // Forgets the calls made so far (the log and the most tasks running at once).
  void ForgetCalls() {
    std::lock_guard guard(mutex_);
    log_.clear();
    mostRunning_ = 0;
  }
  // The most tasks that were running in the service at one time.
  int MostRunning() const {
    std::lock_guard guard(mutex_);
    return mostRunning_;
  }
  std::int32_t ServiceState(std::int32_t taskId) const {
    std::lock_guard guard(mutex_);
    const auto task = tasks_.find(taskId);
    return task == tasks_.end() ? -1 : task->second.state;
  }

 private:
  mutable std::mutex mutex_;
  static ServiceError Unreachable() {
    return ServiceError{platform::CO_E_SERVER_EXEC_FAILURE, "the service is not reachable"};
  }

  std::map<std::int32_t, ServiceTaskInfo> tasks_;
  std::map<std::int32_t, platform::WString> reasons_;
  std::vector<std::string> log_;
  std::int32_t nextId_ = 1;
  int queries_ = 0;
  bool reachable_ = true;
  bool refuseCreate_ = false;
  platform::WString refuseLinksWith_;
  bool refuseStart_ = false;
  std::int32_t endOnStart_ = -1;
  int completeAfterQueries_ = 0;
  std::map<std::int32_t, int> queriesLeft_;
  int mostRunning_ = 0;
};

// Keeps its rows like the download list: a row in state "deleted" is dropped. The song list
// writes a row between FindRow and RowChanged, so what the test reads is the copy taken in
// AddRow and RowChanged.
class RecordingListener final : public CDownstateListener {
 public:
  void AddRow(std::unique_ptr<DownloadRow> row) override {
    std::lock_guard guard(mutex_);
    shown_.push_back(*row);
    rows_.push_back(std::move(row));
  }
  DownloadRow* FindRow(std::int32_t taskId) override {
    std::lock_guard guard(mutex_);
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      if ((*it)->taskId == taskId) return it->get();
    }
    return nullptr;
  }
  void RowChanged(DownloadRow* row) override {
    if (row->state == download_state::kDeleted) {
      RemoveRow(row->taskId);
      return;
    }
    std::lock_guard guard(mutex_);
    ++changes_;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].get() == row) shown_[i] = *row;
    }
  }
  void RemoveRow(std::int32_t taskId) override {
    std::lock_guard guard(mutex_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i]->taskId == taskId) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  std::vector<DownloadRow> Rows() const {
    std::lock_guard guard(mutex_);
    return shown_;
  }
  void Clear() {
    std::lock_guard guard(mutex_);
    rows_.clear();
    shown_.clear();
  }
  std::optional<DownloadRow> Row(std::int32_t taskId) const {
    std::lock_guard guard(mutex_);
    for (const DownloadRow& row : shown_) {
      if (row.taskId == taskId) return row;
    }
    return std::nullopt;
  }
  int Changes() const {
    std::lock_guard guard(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<DownloadRow>> rows_;  // written by the song list
  std::vector<DownloadRow> shown_;                  // copies, index for index
  int changes_ = 0;
};

}  // namespace tunehaul::downloadtest
