// The BitTorrent engine btdrv behind the core's BTEngine interface.
#include "fetchhub/bt_engine.h"

namespace fetchhub {
namespace {

// Each method forwards to the matching C function of the engine library one to one, passing
// references as pointers and returning the result unchanged. The class has no fields, so any
// number of instances call the same library functions.
class LibraryBTEngine final : public BTEngine {
 public:
  int Init(const BT_ENGINE_OPTIONS& options) override { return BITS_Init(&options); }
  void Quit() override { BITS_Quit(); }
  void Configure(int enableP2S, int enableP2P, int enableBT) override {
    BITS_Configure(enableP2S, enableP2P, enableBT);
  }
  int ParseLink(BT_PARAMS& params, const char16_t* link) override {
    return BITS_ParseLink(&params, link);
  }
  BT_JOB OpenJob(BT_PARAMS& params) override { return BITS_OpenJob(&params); }
  int SetJobProfile(BT_JOB job, int connections, int down, int up) override {
    return BITS_SetJobProfile(job, connections, down, up);
  }
  int GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO& info) override {
    return BITS_GetTorrentInfo(job, &info);
  }
  int SetFileSelection(BT_JOB job, const char16_t* text) override {
    return BITS_SetFileSelection(job, text);
  }
  int Start(BT_JOB job) override { return BITS_Start(job); }
  int Stop(BT_JOB job) override { return BITS_Stop(job); }
  int Remove(BT_JOB job, int deleteFiles) override { return BITS_Remove(job, deleteFiles); }
  int Close(BT_JOB job) override { return BITS_Close(job); }
  int GetStatus(BT_JOB job, BT_STATUS& status) override { return BITS_GetStatus(job, &status); }
  int GetFileStatus(BT_JOB job, BT_FILE_RECORD* records, int max) override {
    // Unlike the peer and tracker calls, the file status call also receives the size in bytes of
    // one BT_FILE_RECORD.
    return BITS_GetFileStatus(job, records, max, static_cast<int>(sizeof(BT_FILE_RECORD)));
  }
  int SetLimits(BT_JOB job, int down, int up) override { return BITS_SetLimits(job, down, up); }
  int GetPeers(BT_JOB job, BT_PEER_RECORD* records, int max) override {
    return BITS_GetPeers(job, records, max);
  }
  int GetTrackers(BT_JOB job, BT_TRACKER_RECORD* records, int max) override {
    return BITS_GetTrackers(job, records, max);
  }
  int GetPieceMap(BT_JOB job, int* pieces, int max) override {
    return BITS_GetPieceMap(job, pieces, max);
  }
  bool CheckFinish(BT_JOB job, int file, std::int64_t offset, int length, char* buffer,
                   bool seek) override {
    // The seek flag is passed as 1 or 0, and any nonzero result is read as true.
    return _BITS_CheckFinish(job, file, offset, length, buffer, seek ? 1 : 0) != 0;
  }
  int GetBlockInfo(BT_JOB job, int file, int* blocks, int max, int& count) override {
    return _BITS_GetBlockInfo(job, file, blocks, max, &count);
  }
  // The result of BITS_LastError is converted to a std::string.
  std::string LastError() override { return BITS_LastError(); }
};

}  // namespace

// Each call creates a separate engine object, and ownership goes to the caller.
std::unique_ptr<BTEngine> MakeLibraryBTEngine() {
  return std::make_unique<LibraryBTEngine>();
}

}  // namespace fetchhub
