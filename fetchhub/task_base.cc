// CTaskBase: the fields every task kind shares and the operations with a common behaviour.
#include "fetchhub/include/fetchhub/fetchhub.h"

// Only Id is set here; the other fields are left to their declarations.
CTaskBase::CTaskBase(int id) : Id(id) {}
CTaskBase::~CTaskBase() = default;

// The reserved operations do nothing, and this one reports 0 whatever its arguments.
int CTaskBase::ReservedOperation11(int, int) {
  return 0;
}
void CTaskBase::ReservedOperation12() {}
// IsError and IsCompleted return the raw int flags as stored.
int CTaskBase::IsError() {
  return Error;
}
int CTaskBase::IsCompleted() {
  return Completed;
}
void CTaskBase::SetId(int id) {
  Id = id;
}
// The string getters return c_str of a member string. The pointer stays valid only until that
// field changes or the task is destroyed.
const char16_t* CTaskBase::GetFileName() {
  return FileName.c_str();
}
const char16_t* CTaskBase::GetPath() {
  return Path.c_str();
}
const char16_t* CTaskBase::GetReferer() {
  return Referer.c_str();
}
const char16_t* CTaskBase::GetRename() {
  return Rename.c_str();
}
int CTaskBase::GetHandleId() {
  return HandleId;
}
double CTaskBase::GetPercent() {
  return Percent;
}
const char16_t* CTaskBase::GetHash() {
  return Hash.c_str();
}
const char16_t* CTaskBase::GetLink() {
  return Link.c_str();
}
const char16_t* CTaskBase::GetReason() {
  return Reason.c_str();
}
// HasOwner is set here, and nothing in this file clears it.
void CTaskBase::SetOwner(std::uint32_t uid, std::uint32_t gid) {
  HasOwner = true;
  OwnerUid = uid;
  OwnerGid = gid;
}
// The ids are written out even without an owner. Only the return value tells whether they apply.
bool CTaskBase::GetOwner(std::uint32_t& uid, std::uint32_t& gid) const {
  uid = OwnerUid;
  gid = OwnerGid;
  return HasOwner;
}
std::int64_t CTaskBase::GetFileSize() {
  return FileSize;
}
std::int64_t CTaskBase::GetDownloaded() {
  return Downloaded;
}
int CTaskBase::GetDownloadSpeed() {
  return DownloadSpeed;
}
int CTaskBase::GetUploadSpeed() {
  return UploadSpeed;
}
// The common read-out; kinds with other rules replace it.
int CTaskBase::GetState() {
  // Completed is checked before Error, so a task with both flags set reads as kStateComplete.
  // State itself is returned only when both flags are clear.
  if (Completed) return kStateComplete;
  if (Error) return kStateError;
  return State;
}
int CTaskBase::GetId() {
  return Id;
}
int CTaskBase::GetBlockSize() {
  return BlockSize;
}
int CTaskBase::GetAuxF() {
  return AuxF;
}
int CTaskBase::GetAuxA() {
  return AuxA;
}
int CTaskBase::GetAuxB() {
  return AuxB;
}
// The number in the name maps to a fixed slot. Statistic39..46 read Statistics[0..7], e.g. 43
// reads Statistics[4]; 47..50 read Statistics64[0..3]; 51 reads Counters[0].
int CTaskBase::GetStatistic39() {
  return Statistics[0];
}
int CTaskBase::GetStatistic40() {
  return Statistics[1];
}
int CTaskBase::GetStatistic41() {
  return Statistics[2];
}
int CTaskBase::GetStatistic42() {
  return Statistics[3];
}
int CTaskBase::GetStatistic43() {
  return Statistics[4];
}
int CTaskBase::GetStatistic44() {
  return Statistics[5];
}
int CTaskBase::GetStatistic45() {
  return Statistics[6];
}
int CTaskBase::GetStatistic46() {
  return Statistics[7];
}
std::int64_t CTaskBase::GetStatistic47() {
  return Statistics64[0];
}
std::int64_t CTaskBase::GetStatistic48() {
  return Statistics64[1];
}
std::int64_t CTaskBase::GetStatistic49() {
  return Statistics64[2];
}
std::int64_t CTaskBase::GetStatistic50() {
  return Statistics64[3];
}
int CTaskBase::GetStatistic51() {
  return Counters[0];
}
// The base version reports 0, and RefreshEngineMaps below does nothing.
int CTaskBase::RefreshEngineStatus() {
  return 0;
}
void CTaskBase::RefreshEngineMaps() {}
int CTaskBase::GetAuxE() {
  return AuxE;
}
// The base version ignores the index and reports 1.
int CTaskBase::SelectPreviewFile(int) {
  return 1;
}
void CTaskBase::ReservedOperation61() {}
