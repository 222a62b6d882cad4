// A BitTorrent engine for the core's tests: every job describes the same torrent (its name,
// info-hash, files and status are the test's), and the engine records what the core asks of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btdrv/btdrv.h"
#include "platform/record_fields.h"

namespace fetchhub::testing {

class FakeBTEngine final : public BTEngine {
 public:
  // What the engine was started with (Init's options, copied).
  struct Start {
    std::string stateFolder;
    std::string saveFolder;
    std::string listen;
    std::string outgoing;
    int loopbackOnly = 0;
  };
  int initResult = 1;
  std::vector<Start> inits;

  // What every job reports.
  BT_STATUS status{};
  std::u16string name = u"album";
  std::u16string infoHash = u"abcdef0123";
  std::vector<std::u16string> fileNames = {u"album/song.mp3", u"album/readme.txt"};

  // What the core did: each job opened (its torrent file and folder), each selection sent (and
  // the files the last one skips), the jobs open now (by number, with their folders).
  std::vector<std::pair<std::u16string, std::u16string>> opened;
  std::vector<std::u16string> selections;
  std::vector<bool> skipped;
  std::map<int, std::u16string> openJobs;
  int starts = 0;
  int stops = 0;
  int removedWithFiles = 0;

  int Init(const BT_ENGINE_OPTIONS& o) override {
    inits.push_back({o.stateFolder, o.defaultSaveFolder, o.listenInterfaces, o.outgoingInterface,
                     o.loopbackOnly});
    return initResult;
  }
  void Quit() override {}
  void Configure(int, int, int) override {}
  int ParseLink(BT_PARAMS&, const char16_t*) override { return 0; }
  BT_JOB OpenJob(BT_PARAMS& params) override {
    opened.emplace_back(platform::FieldText(params.source), platform::FieldText(params.targetDir));
    // A reopened job keeps its number.
    if (params.jobNumber == 0) params.jobNumber = nextNumber_++;
    openJobs[params.jobNumber] = platform::FieldText(params.targetDir);
    return JobOf(params.jobNumber);
  }
  int SetJobProfile(BT_JOB job, int, int, int) override { return Held(job); }
  int GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO& info) override {
    if (!Held(job)) return 0;
    info = BT_TORRENT_INFO{};
    platform::CopyFieldCut(info.name, name);
    platform::CopyFieldCut(info.infoHash, infoHash);
    platform::CopyFieldCut(info.saveDir, openJobs[NumberOf(job)]);
    info.totalSize = 40000;
    info.pieceLength = 16384;
    info.fileCount = static_cast<int>(fileNames.size());
    info.metadata = 1;
    return 1;
  }
  int SetFileSelection(BT_JOB, const char16_t* text) override {
    selections.emplace_back(text);
    // Each line's mark sets that file's priority, as the engine does.
    skipped.clear();
    std::u16string_view rest = selections.back();
    while (!rest.empty()) {
      skipped.push_back(rest.starts_with(u"---"));
      const size_t end = rest.find(u'\n');
      rest = end == rest.npos ? std::u16string_view() : rest.substr(end + 1);
    }
    return 1;
  }
  int Start(BT_JOB job) override { return Held(job) ? ++starts, 1 : 0; }
  int Stop(BT_JOB job) override { return Held(job) ? ++stops, 1 : 0; }
  int Remove(BT_JOB job, int deleteFiles) override {
    if (!Held(job)) return 0;
    removedWithFiles += deleteFiles != 0 ? 1 : 0;
    openJobs.erase(NumberOf(job));
    return 1;
  }
  int Close(BT_JOB job) override { return openJobs.erase(NumberOf(job)) != 0 ? 1 : 0; }
  int GetStatus(BT_JOB job, BT_STATUS& s) override { return Held(job) ? s = status, 1 : 0; }
  int GetFileStatus(BT_JOB, BT_FILE_RECORD* records, int max) override {
    const int count = static_cast<int>(fileNames.size());
    for (int i = 0; records != nullptr && i < std::min(max, count); ++i) {
      records[i] = BT_FILE_RECORD{};
      platform::CopyFieldCut(records[i].name, fileNames[i]);
      records[i].priority = i < static_cast<int>(skipped.size()) && skipped[i] ? 0 : 4;
    }
    return count;
  }
  int SetLimits(BT_JOB job, int, int) override { return Held(job); }
  int GetPeers(BT_JOB, BT_PEER_RECORD*, int) override { return 0; }
  int GetTrackers(BT_JOB, BT_TRACKER_RECORD*, int) override { return 0; }
  int GetPieceMap(BT_JOB, int*, int) override { return 0; }
  bool CheckFinish(BT_JOB, int, std::int64_t, int, char*, bool) override { return false; }
  int GetBlockInfo(BT_JOB, int, int*, int, int& count) override {
    count = 0;
    return 0;
  }
  std::string LastError() override { return "refused"; }

 private:
  // A job handle is its number: the core never looks behind it.
  static BT_JOB JobOf(int number) {
    return reinterpret_cast<BT_JOB>(static_cast<std::uintptr_t>(number));
  }
  static int NumberOf(BT_JOB job) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(job));
  }
  int Held(BT_JOB job) const { return openJobs.count(NumberOf(job)) != 0 ? 1 : 0; }

  int nextNumber_ = 3;
};

}  // namespace fetchhub::testing
