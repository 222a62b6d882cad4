// The engine's C interface: each call checks its arguments, forwards to the one Engine and
// records the reason of a refusal for BITS_LastError.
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

}  // namespace

extern "C" {

int BITS_Init(const BT_ENGINE_OPTIONS* options) {
  if (options == nullptr) return Refuse("no engine options");
  return Check(E().Init(*options));
}

void BITS_Quit() {
  E().Quit();
}

void BITS_Configure(int, int, int enableBT) {
  // The HTTP/FTP switches do not concern BitTorrent; enable_bt off pauses every transfer.
  E().Configure(enableBT != 0);
}

int BITS_ParseLink(BT_PARAMS* params, const char16_t* link) {
  if (params == nullptr || link == nullptr || *link == u'\0') return Refuse("no link");
  return Check(E().ParseLink(*params, link));
}

BT_JOB BITS_OpenJob(BT_PARAMS* params) {
  if (params == nullptr) {
    Refuse("no parameter record");
    return nullptr;
  }
  auto job = E().Open(*params);
  if (!job) {
    Refuse(job.error().message);
    return nullptr;
  }
  return job.value();
}

int BITS_SetJobProfile(BT_JOB job, int maxConnections, int maxDownload, int maxUpload) {
  return Job(E().SetProfile(job, maxConnections, maxDownload, maxUpload));
}

int BITS_GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO* info) {
  if (info == nullptr) return Refuse("no record");
  return Job(E().GetTorrentInfo(job, *info));
}

int BITS_SetFileSelection(BT_JOB job, const char16_t* selection) {
  if (selection == nullptr) return Refuse("no selection");
  return E().SetSelection(job, selection) ? 1 : Refuse("the selection does not fit the torrent");
}

int BITS_Start(BT_JOB job) {
  return Job(E().Start(job));
}

int BITS_Stop(BT_JOB job) {
  return Job(E().Stop(job));
}

int BITS_Remove(BT_JOB job, int deleteFiles) {
  return Job(E().Remove(job, deleteFiles != 0));
}

int BITS_Close(BT_JOB job) {
  return Job(E().Close(job));
}

int BITS_GetStatus(BT_JOB job, BT_STATUS* status) {
  if (status == nullptr) return Refuse("no record");
  return Job(E().GetStatus(job, *status));
}

int BITS_GetFileStatus(BT_JOB job, BT_FILE_RECORD* records, int max, int recordSize) {
  if (records != nullptr && recordSize != static_cast<int>(sizeof(BT_FILE_RECORD))) {
    return Refuse("file records are 736 bytes");
  }
  return E().GetFiles(job, records, max);
}

int BITS_SetLimits(BT_JOB job, int downBytesPerSecond, int upBytesPerSecond) {
  return Job(E().SetLimits(job, downBytesPerSecond, upBytesPerSecond));
}

int BITS_GetPeers(BT_JOB job, BT_PEER_RECORD* records, int max) {
  return E().GetPeers(job, records, max);
}

int BITS_GetTrackers(BT_JOB job, BT_TRACKER_RECORD* records, int max) {
  return E().GetTrackers(job, records, max);
}

int BITS_GetPieceMap(BT_JOB job, int* pieces, int max) {
  return E().GetPieceMap(job, pieces, max);
}

int _BITS_CheckFinish(BT_JOB job, int fileIndex, std::int64_t offset, int length, char* buffer,
                      int) {
  return E().CheckFinish(job, fileIndex, offset, length, buffer) ? 1 : 0;
}

int _BITS_GetBlockInfo(BT_JOB job, int fileIndex, int* blocks, int max, int* count) {
  int filled = 0;
  const int blockSize = E().GetBlockInfo(job, fileIndex, blocks, max, filled);
  if (count != nullptr) *count = filled;
  return blockSize;
}

const char* BITS_LastError() {
  return lastError.c_str();
}

const char* BITS_ContactedAddresses() {
  contactedText.clear();
  for (const std::string& address : E().Contacted()) contactedText += address + "\n";
  return contactedText.c_str();
}

}  // extern "C"
