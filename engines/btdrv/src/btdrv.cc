// The engine's calls: each checks its arguments, goes to the one Engine and records the reason
// of a refusal for LastError.
#include "btdrv/btdrv.h"

#include <string>

#include "engine.h"
#include "platform/text.h"

namespace {

thread_local std::string lastError;
thread_local std::string contactedText;

btdrv::Engine& E() {
  return btdrv::Engine::Get();
}

int Refuse(std::string reason) {
  lastError = std::move(reason);
  return 0;
}

int Check(const platform::Status& s) {
  if (!s) return Refuse(s.error().message);
  return 1;
}

int Job(bool held) {
  return held ? 1 : Refuse("unknown job");
}

class LibraryEngine final : public BTEngine {
 public:
  int Init(const BT_ENGINE_OPTIONS& options) override { return Check(E().Init(options)); }

  void Quit() override { E().Quit(); }

  void Configure(int, int, int enableBT) override {
    // The HTTP/FTP switches do not concern BitTorrent; enable_bt off pauses every transfer.
    E().Configure(enableBT != 0);
  }

  int ParseLink(BT_PARAMS& params, const char16_t* link) override {
    if (link == nullptr || *link == u'\0') return Refuse("no link");
    return Check(E().ParseLink(params, link));
  }

  BT_JOB OpenJob(BT_PARAMS& params) override {
    auto job = E().Open(params);
    if (!job) {
      Refuse(job.error().message);
      return nullptr;
    }
    return job.value();
  }

  int SetJobProfile(BT_JOB job, int maxConnections, int maxDownload, int maxUpload) override {
    return Job(E().SetProfile(job, maxConnections, maxDownload, maxUpload));
  }

  int GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO& info) override {
    return Job(E().GetTorrentInfo(job, info));
  }

  int SetFileSelection(BT_JOB job, const char16_t* selection) override {
    if (selection == nullptr) return Refuse("no selection");
    return E().SetSelection(job, selection) ? 1 : Refuse("the selection does not fit the torrent");
  }

  int Start(BT_JOB job) override { return Job(E().Start(job)); }

  int Stop(BT_JOB job) override { return Job(E().Stop(job)); }

  int Remove(BT_JOB job, int deleteFiles) override {
    return Job(E().Remove(job, deleteFiles != 0));
  }

  int Close(BT_JOB job) override { return Job(E().Close(job)); }

  int GetStatus(BT_JOB job, BT_STATUS& status) override { return Job(E().GetStatus(job, status)); }

  int GetFileStatus(BT_JOB job, BT_FILE_RECORD* records, int max) override {
    return E().GetFiles(job, records, max);
  }

  int SetLimits(BT_JOB job, int downBytesPerSecond, int upBytesPerSecond) override {
    return Job(E().SetLimits(job, downBytesPerSecond, upBytesPerSecond));
  }

  int GetPeers(BT_JOB job, BT_PEER_RECORD* records, int max) override {
    return E().GetPeers(job, records, max);
  }

  int GetTrackers(BT_JOB job, BT_TRACKER_RECORD* records, int max) override {
    return E().GetTrackers(job, records, max);
  }

  int GetPieceMap(BT_JOB job, int* pieces, int max) override {
    return E().GetPieceMap(job, pieces, max);
  }

  bool CheckFinish(BT_JOB job, int fileIndex, std::int64_t offset, int length, char* buffer,
                   bool) override {
    return E().CheckFinish(job, fileIndex, offset, length, buffer);
  }

  int GetBlockInfo(BT_JOB job, int fileIndex, int* blocks, int max, int& count) override {
    return E().GetBlockInfo(job, fileIndex, blocks, max, count);
  }

  std::string LastError() override { return lastError; }
};

}  // namespace

std::unique_ptr<BTEngine> MakeBTEngine() {
  return std::make_unique<LibraryEngine>();
}

extern "C" const char* BITS_ContactedAddresses() {
  contactedText.clear();
  for (const std::string& address : E().Contacted()) contactedText += address + "\n";
  return contactedText.c_str();
}
