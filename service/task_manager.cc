/*
 * Owns each engine transfer and its parameter record by id in tasks_, while ids_ files each id
 * under its user and URL so that a repeated Start finds it. Instance creates the manager lazily in
 * a static slot that Shutdown empties, and teardown destroys engines before their records.
 */
#include "service/task_manager.h"

#include <cstring>

namespace zfps {
namespace {

std::unique_ptr<CTaskManager>& Slot() {
  static std::unique_ptr<CTaskManager> manager;
  return manager;
}

}  // namespace

// Counts up to the first zero or the array's end, so an unterminated URL that fills the whole
// array is kept whole.
platform::WString RecordUrl(const st_TASK_PARAMS& params) {
  std::size_t n = 0;
  while (n < std::size(params.url) && params.url[n] != 0) ++n;
  return platform::WString(params.url, n);
}

CTaskManager::~CTaskManager() {
  Clear();
}

CTaskManager& CTaskManager::Instance() {
  auto& slot = Slot();
  if (!slot) slot = std::make_unique<CTaskManager>();
  return *slot;
}

void CTaskManager::Shutdown() {
  Slot().reset();
}

std::int32_t CTaskManager::Start(const st_TASK_PARAMS& params, platform::UserId user) {
  // Pairing the user with the URL gives two users who start the same URL separate ids.
  const auto key = std::make_pair(user, RecordUrl(params));
  if (auto known = ids_.find(key); known != ids_.end()) {
    const std::int32_t id = known->second;
    if (auto it = tasks_.find(id); it != tasks_.end()) {
      st_TASK_INFO info;
      std::memset(&info, 0, sizeof info);
      it->second.engine->UpdateInfo(info);
      if (info.status != kP2SStatusRunning) {
        // Not running: the engine no longer reads the old record, so it may take the new one.
        std::memcpy(it->second.params.get(), &params, sizeof params);
        it->second.engine->Start(*it->second.params);
      }
    }
    return id;
  }
  Entry entry;
  entry.params = std::make_unique<st_TASK_PARAMS>();
  std::memcpy(entry.params.get(), &params, sizeof params);
  entry.engine = std::make_unique<P2SP>();
  entry.user = user;
  // Pre-incremented from 0, so ids start at 1 and a deleted id is not handed out again.
  const std::int32_t id = ++lastId_;
  // These references, taken before the move, stay valid, since the map takes over only the
  // unique_ptrs and not what they point at.
  P2SP& engine = *entry.engine;
  st_TASK_PARAMS& record = *entry.params;
  tasks_.emplace(id, std::move(entry));
  ids_[key] = id;
  engine.Start(record);
  return id;
}

P2SP* CTaskManager::Find(std::int32_t id, std::optional<platform::UserId> user) {
  auto it = tasks_.find(id);
  if (it == tasks_.end() || (user && it->second.user != *user)) return nullptr;
  return it->second.engine.get();
}

void CTaskManager::Delete(std::int32_t id, std::optional<platform::UserId> user) {
  if (auto it = tasks_.find(id); it != tasks_.end() && user && it->second.user != *user) return;
  tasks_.erase(id);  // the engine object goes before the record it read
  for (auto it = ids_.begin(); it != ids_.end(); ++it) {
    if (it->second == id) {
      ids_.erase(it);
      break;
    }
  }
}

void CTaskManager::Clear() {
  // Engines go first, so none outlives the record it reads when tasks_.clear then frees the
  // records.
  for (auto& [id, entry] : tasks_) entry.engine.reset();
  tasks_.clear();
  ids_.clear();
}

}  // namespace zfps
