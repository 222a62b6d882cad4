// CTaskManager: the engine transfers started through IATL_P4S, by id and by URL. They are
// independent of the core's tasks and are not stored; ids count from 1 in each service run.
// Each transfer belongs to the user who started it: a service that works for several users
// keeps their transfers apart (one user's URL is not another's transfer, nor are its ids).
// Used only on the apartment thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "p2sdrv/p2sdrv.h"
#include "platform/text.h"
#include "platform/user_identity.h"

namespace zfps {

class CTaskManager {
 public:
  // One engine transfer with the parameter record it runs on (the engine reads the record for
  // as long as the transfer runs).
  struct Entry {
    std::unique_ptr<st_TASK_PARAMS> params;
    std::unique_ptr<P2SP> engine;
    platform::UserId user = 0;
  };

  CTaskManager() = default;
  virtual ~CTaskManager();
  CTaskManager(const CTaskManager&) = delete;
  CTaskManager& operator=(const CTaskManager&) = delete;

  // The process's manager, created on first use.
  static CTaskManager& Instance();
  // Destroys every engine transfer (at shutdown, after the last call).
  static void Shutdown();

  // Starts the transfer of a record for `user`, or restarts the one already filed under its URL
  // for that user unless it is running; the transfer's id.
  std::int32_t Start(const st_TASK_PARAMS& params, platform::UserId user);
  // Null when the id is unknown, or the transfer is not `user`'s (nullopt: anybody's).
  P2SP* Find(std::int32_t id, std::optional<platform::UserId> user);
  // Destroys the transfer and forgets its id and its URL, when it is `user`'s (as for Find).
  void Delete(std::int32_t id, std::optional<platform::UserId> user);
  void Clear();

 private:
  std::map<std::int32_t, Entry> tasks_;
  std::map<std::pair<platform::UserId, platform::WString>, std::int32_t> ids_;
  std::int32_t lastId_ = 0;
};

// The URL at the start of a parameter record.
platform::WString RecordUrl(const st_TASK_PARAMS& params);

}  // namespace zfps
