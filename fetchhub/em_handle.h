// CEMHandle: the eD2k task kind, driving one task of the eD2k engine (ed2kdrv).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ed2kdrv/ed2kdrv.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "fetchhub/task_host.h"

namespace fetchhub {

// The eD2k task's fixed texts: the display names by engine status, and the link's fields.
inline constexpr std::u16string_view kEd2kLinkScheme = u"ed2k://";
inline constexpr std::u16string_view kEd2kLinkFile = u"file";
inline constexpr std::u16string_view kEd2kMetSuffix = u".met";
inline constexpr std::u16string_view kEd2kNameStopped = u"Stopped";
inline constexpr std::u16string_view kEd2kStatusNames[] = {u"Downloading",
                                                           u"Hashing",
                                                           u"On Queue",
                                                           u"Hashing",
                                                           u"Complete( Copying )",
                                                           u"Complete( Extracting )",
                                                           u"Complete",
                                                           u"Paused",
                                                           u"Stopped",
                                                           u"Disk Insufficient",
                                                           u"Error"};

// An eD2k file link taken apart: "ed2k://|file|<name>|<size>|<hash>|<further parts>...".
struct Ed2kLink {
  std::u16string name;  // percent-decoded, read as UTF-8
  std::int64_t size = 0;
  std::u16string hash;
  std::vector<std::u16string> extras;  // the parts after the hash, in order
};
// nullopt when the link is not an eD2k file link ("ed2k://" in any letter case, then "file"
// exactly), or when its name is not a plain file name, its size not a decimal number or its
// hash not 32 hexadecimal digits.
std::optional<Ed2kLink> ParseEd2kLink(std::u16string_view link);

// The task state for an engine status, from the current state (statuses above 10 keep it).
int Ed2kStateForStatus(int status, int currentState);
// The display name of an engine status.
std::u16string_view Ed2kStatusName(int status);

// What the database holds of an eD2k task.
struct StoredEd2kTask {
  std::u16string link;
  std::u16string path;
  std::u16string partFile;  // "Referer": the engine's part-file path
  std::u16string fileName;
  std::int64_t fileSize = 0;
  std::int64_t downloaded = 0;
  double percent = 0.0;
  int completed = 0;
  int error = 0;
};

class CEMHandle final : public CTaskBase {
 public:
  // A new task (id -1, state 3) for `link` saving into `savePath`, registered with the engine
  // when the link parses and the engine takes it.
  static std::unique_ptr<CEMHandle> Create(TaskHost& host, EMDriver& engine,
                                           std::u16string_view link, std::u16string_view savePath);
  // A task read back from the database; unless it was completed it is re-attached to the
  // engine from its part file (or registered again when the part file's index is gone).
  static std::unique_ptr<CEMHandle> Restore(TaskHost& host, EMDriver& engine,
                                            const StoredEd2kTask& stored);
  ~CEMHandle() override = default;

  int Start() override;
  int ReservedOperation2() override { return 0; }
  int Pause() override;
  int Stop() override { return Pause(); }
  int Delete(int deleteFiles) override;
  int OnComplete() override;
  int OnError() override;
  int Update(int full) override;
  void RefreshSources() override;
  int RefreshFileList() override { return 0; }
  bool IsRunning() override { return true; }
  const char16_t* GetStateName() override;
  const TaskFileList* GetFileList() override { return nullptr; }
  const char16_t* GetSourceSummary() override;
  int GetState() override { return Completed ? kStateComplete : State; }
  int GetKind() override { return kKindEd2k; }
  void RefreshEngineMaps() override;
  int GetWantedDownRate() override { return 0; }
  int GetWantedUpRate() override { return 0; }
  bool SetSpeedLimits(int, int) override { return false; }
  bool CheckFinish(std::int64_t, int, char*, bool) override { return false; }
  int GetBlockInfo(int*, int, int&) override { return 0; }
  // The eD2k kind's own operation, after the common ones.
  virtual int ReservedOperation62() { return 0; }

  bool linkParsed() const { return parsed_.has_value(); }
  int engineHandle() const { return handle_; }
  int engineStatus() const { return status_; }
  int userCount() const { return userCount_; }
  int gapCount() const { return gapCount_; }
  int requestCount() const { return requestCount_; }

 private:
  CEMHandle(TaskHost& host, EMDriver& engine, std::u16string_view link);
  // Hands the link to the engine for `dir` and looks its task up; then reads the part file.
  void Register(const std::u16string& dir);
  // Re-attaches the task from its part-file path.
  void Resume(const std::u16string& partFile);
  // Reads the engine's record of the task; false when the engine does not know it.
  bool ReadItemInfo();
  // Fetches one of the range lists into `list`, growing it as needed; the count, 0 on failure.
  int FetchRanges(std::vector<ED2K_RANGE_ITEM>& list, bool gaps);

  TaskHost& host_;
  EMDriver& engine_;
  std::optional<Ed2kLink> parsed_;
  int handle_ = 0;   // the engine's task, 0 = none
  int status_ = -1;  // the engine status last read
  ED2K_ITEM_INFO info_{};
  std::vector<ED2K_USER_ITEM> users_;
  int userCount_ = 0;
  std::vector<ED2K_RANGE_ITEM> gaps_;
  int gapCount_ = 0;
  std::vector<ED2K_RANGE_ITEM> requests_;
  int requestCount_ = 0;
  std::u16string stateName_;
  std::u16string sourceSummary_;
};

}  // namespace fetchhub
