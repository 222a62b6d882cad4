// A fake BitTorrent engine for the manager's calls into it: tasks that carry an info-hash and
// record what the manager does with them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fetchhub/engines.h"
#include "fetchhub/task_host.h"

namespace fetchhub::testing {

class FakeBTTask final : public CTaskBase {
 public:
  FakeBTTask(std::u16string hash, std::u16string link, std::u16string path) : CTaskBase(-1) {
    Hash = std::move(hash);
    Link = std::move(link);
    Path = std::move(path);
  }
  int Start() override {
    State = kStateDownloading;
    return 1;
  }
  int ReservedOperation2() override { return 0; }
  int Pause() override {
    State = kStateStopped;
    return 1;
  }
  int Stop() override { return Pause(); }
  int Delete(int) override { return 1; }
  int OnComplete() override { return 1; }
  int OnError() override { return 1; }
  int Update(int) override { return 1; }
  void RefreshSources() override {}
  int RefreshFileList() override { return 1; }
  bool IsRunning() override { return State == kStateDownloading; }
  const char16_t* GetStateName() override { return u""; }
  const TaskFileList* GetFileList() override { return nullptr; }
  const char16_t* GetSourceSummary() override { return u"0 | 0"; }
  int GetKind() override { return kKindBitTorrent; }
  int GetWantedDownRate() override { return 0; }
  int GetWantedUpRate() override { return 0; }
  bool SetSpeedLimits(int, int) override { return true; }
  bool CheckFinish(std::int64_t, int, char*, bool) override { return false; }
  int GetBlockInfo(int*, int, int&) override { return 0; }
};

struct FakeBTWorld {
  std::u16string nextHash = u"ABCDEF0123";
  std::vector<std::pair<std::u16string, std::u16string>> torrentsOpened;  // path, save folder
};

class FakeBTDriver final : public BTDriver {
 public:
  explicit FakeBTDriver(std::shared_ptr<FakeBTWorld> world) : w_(std::move(world)) {}
  bool Available() const override { return true; }
  platform::Status Init() override { return {}; }
  void Quit() override {}
  void Configure(bool, bool, bool) override {}
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromLink(TaskHost&,
                                                              std::u16string_view link) override {
    return std::unique_ptr<CTaskBase>(
        std::make_unique<FakeBTTask>(w_->nextHash, std::u16string(link), u""));
  }
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromTorrent(
      TaskHost&, std::u16string_view torrentPath, std::u16string_view savePath) override {
    w_->torrentsOpened.emplace_back(torrentPath, savePath);
    return std::unique_ptr<CTaskBase>(std::make_unique<FakeBTTask>(
        w_->nextHash, std::u16string(torrentPath), std::u16string(savePath)));
  }

 private:
  std::shared_ptr<FakeBTWorld> w_;
};

}  // namespace fetchhub::testing
