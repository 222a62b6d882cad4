// Fake HTTP/FTP engine for the core's unit tests: every transfer's status record is set by the
// test, and every call the core makes is recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "p2sdrv/p2sdrv.h"
#include "platform/text.h"

namespace fetchhub::testing {

// One transfer as the test sees it.
struct FakeTransfer {
  FakeTransfer() {
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.status = kP2SStatusStopped;
  }
  int startResult = 1;
  int starts = 0;
  int stops = 0;
  bool deleted = false;
  int limit = -1;
  st_TASK_INFO info;          // what UpdateInfo hands out
  st_TASK_PARAMS lastParams;  // the record of the last Start
  unsigned long servers = 0;
  // Set the record's start-again flag at the first start, as an engine that must learn the size
  // first does.
  bool askRestartWhenSizeKnown = false;
  std::u16string errorText;
};

// Everything the fake driver saw.
struct FakeWorld {
  int initResult = 1;
  int inits = 0;
  int quits = 0;
  std::vector<std::shared_ptr<FakeTransfer>> transfers;  // in creation order
  std::vector<int> maxDownSpeeds;
  std::vector<int> uploadCaps;
  int startResultForNew = 1;
  bool askRestartWhenSizeKnown = false;              // for transfers made from now on
  bool noTransfers = false;                          // the engine cannot make a transfer at all
  std::vector<std::filesystem::path> reservedNames;  // ReserveFileName, in call order
  // DelResumeInfo, in call order: the URL of each record.
  std::vector<std::u16string> resumeInfoDeleted;
};

class FakeP2SEngine final : public P2SEngine {
 public:
  explicit FakeP2SEngine(std::shared_ptr<FakeTransfer> t) : t_(std::move(t)) {}
  int Start(st_TASK_PARAMS& params) override {
    ++t_->starts;
    // A started transfer runs until the test has the engine report otherwise, as the engine's
    // new transfer does.
    t_->info.status = kP2SStatusRunning;
    if (t_->askRestartWhenSizeKnown && t_->starts == 1) params.restartWhenSizeKnown = 1;
    std::memcpy(static_cast<void*>(&t_->lastParams), &params, sizeof params);
    return t_->startResult;
  }
  void StopSync() override { ++t_->stops; }
  void UpdateInfo(st_TASK_INFO& info) override { std::memcpy(&info, &t_->info, sizeof info); }
  bool Delete() override {
    t_->deleted = true;
    return true;
  }
  void LimitDownloadSpeed(int bytesPerSecond) override { t_->limit = bytesPerSecond; }
  bool CheckFinish(std::int64_t, int, char*, bool) override { return true; }
  int GetBlockInfo(int*, int, int& count) override {
    count = 0;
    return 16384;
  }
  unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) override {
    if (items == nullptr) return t_->servers;
    return t_->servers < max ? t_->servers : max;
  }
  int GetErrorText(char16_t* out, int maxChars) override {
    if (maxChars <= 0) return 0;
    const size_t length = std::min(t_->errorText.size(), static_cast<size_t>(maxChars - 1));
    std::copy_n(t_->errorText.begin(), length, out);
    out[length] = u'\0';
    return static_cast<int>(length);
  }

 private:
  std::shared_ptr<FakeTransfer> t_;
};

class FakeP2SDriver final : public P2SDriver {
 public:
  explicit FakeP2SDriver(std::shared_ptr<FakeWorld> world) : w_(std::move(world)) {}
  int Init() override {
    ++w_->inits;
    return w_->initResult;
  }
  void Quit() override { ++w_->quits; }
  std::unique_ptr<P2SEngine> CreateTransfer() override {
    if (w_->noTransfers) return nullptr;
    auto t = std::make_shared<FakeTransfer>();
    t->startResult = w_->startResultForNew;
    t->askRestartWhenSizeKnown = w_->askRestartWhenSizeKnown;
    w_->transfers.push_back(t);
    return std::make_unique<FakeP2SEngine>(t);
  }
  void SetMaxDownSpeed(int v) override { w_->maxDownSpeeds.push_back(v); }
  void SetUploadSpeedMax(int v) override { w_->uploadCaps.push_back(v); }
  int GetNetworkTraffic() override { return 0; }
  int GetShareFileUrl(const char16_t*, char16_t*) override { return 0; }
  int ReserveFileName(const char16_t* path) override {
    w_->reservedNames.push_back(platform::ToPath(path));
    return 1;
  }
  bool DelResumeInfo(const st_TASK_PARAMS& params) override {
    w_->resumeInfoDeleted.emplace_back(params.url);
    return true;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

// Puts a wide text into a fixed field of a record.
template <size_t N>
void SetField(char16_t (&field)[N], std::u16string_view text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
}

}  // namespace fetchhub::testing
