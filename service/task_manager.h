// CTaskManager: the engine transfers started through IATL_P4S, by id and by URL. They are
// independent of the core's tasks and are not stored; ids count from 1 in each service run.
// Used only on the apartment thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "p2sdrv/p2sdrv.h"
#include "platform/text.h"

namespace zfps {

class CTaskManager {
 public:
  // One engine transfer with the parameter record it runs on (the engine reads the record for
  // as long as the transfer runs).
  struct Entry {
    std::unique_ptr<st_TASK_PARAMS> params;
    std::unique_ptr<P2SP> engine;
  };

  CTaskManager() = default;
  virtual ~CTaskManager();
  CTaskManager(const CTaskManager&) = delete;
  CTaskManager& operator=(const CTaskManager&) = delete;

  // The process's manager, created on first use.
  static CTaskManager& Instance();
  // Destroys every engine transfer (at shutdown, after the last call).
  static void Shutdown();

  // Starts the transfer of a record, or restarts the one already filed under its URL unless it
  // is running; the transfer's id.
  std::int32_t Start(const st_TASK_PARAMS& params);
  // Null when the id is unknown.
  P2SP* Find(std::int32_t id);
  // Destroys the transfer and forgets its id and its URL.
  void Delete(std::int32_t id);
  void Clear();

 private:
  std::map<std::int32_t, Entry> tasks_;
  std::map<platform::WString, std::int32_t> ids_;
  std::int32_t lastId_ = 0;
};

// The URL at the start of a parameter record.
platform::WString RecordUrl(const st_TASK_PARAMS& params);

}  // namespace zfps
