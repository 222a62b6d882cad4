// The P2SP object: one transfer at a time, driven by the shared engine.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "engines/p2sdrv/src/constants.h"
#include "engines/p2sdrv/src/data_file.h"
#include "engines/p2sdrv/src/engine.h"
#include "engines/p2sdrv/src/names.h"
#include "engines/p2sdrv/src/probe.h"
#include "engines/p2sdrv/src/transfer.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/sync.h"
#include "platform/text.h"

using p2sdrv::Engine;
using p2sdrv::Transfer;

// Per-object state behind P2SP, read and written under the engine's mutex after construction. The
// shared_ptr is taken once when the object is built, so the object keeps that engine alive for its
// whole lifetime.
struct P2SP::Impl {
  std::shared_ptr<Engine> engine = Engine::Instance();
  std::shared_ptr<Transfer> transfer;  // null before the first Start
  // Bytes per second, never negative because LimitDownloadSpeed clamps it; Start copies it into
  // each new transfer's config.
  std::int64_t speedLimit = 0;
  // Set by SetPredownloadCancelMode and never cleared, so every later Start asks its transfer to
  // stop once the size is known.
  bool predownloadCancel = false;
  // Captured when Start replaces a finished transfer, then passed to every later transfer's config
  // until the next finished transfer overwrites it.
  std::optional<platform::FileIdentity> ownFile;  // the file the last transfer finished
  std::filesystem::path ownFilePath;
};

namespace {

// A zero-terminated text of a fixed-size field; nullopt when it has no terminator.
std::optional<std::string> FieldText(const char16_t* field, std::size_t capacity) {
  // The search stays within capacity, so a field filled to the brim without a zero is rejected
  // rather than read past. With capacity 260 and the zero at index 10, the result is a 10-unit
  // text.
  const char16_t* end = std::find(field, field + capacity, u'\0');
  if (end == field + capacity) return std::nullopt;
  return platform::WideToUtf8(platform::WStringView(field, static_cast<std::size_t>(end - field)));
}

// Fails rather than cuts, because the converted text and its terminator must both fit. With
// capacity 260, a 259-unit text fits and a 260-unit text does not. On failure, out is left
// untouched.
bool CopyWide(const std::string& utf8, char16_t* out, std::size_t capacity) {
  platform::WString wide = platform::Utf8ToWide(utf8);
  if (wide.size() >= capacity) return false;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  return true;
}

// Cuts rather than fails: it copies at most maxChars - 1 UTF-16 units and always writes a
// terminator. maxChars 1 gives an empty text. maxChars 0, or a null out, writes nothing.
void CopyWideCut(const std::string& utf8, char16_t* out, int maxChars) {
  if (!out || maxChars <= 0) return;
  platform::WString wide = platform::Utf8ToWide(utf8);
  std::size_t n = std::min(wide.size(), static_cast<std::size_t>(maxChars - 1));
  std::copy_n(wide.begin(), n, out);
  out[n] = 0;
}

// A null pointer becomes an empty string, so the setters below treat a missing argument like an
// empty one.
std::string WideArg(const char16_t* text) {
  return text ? platform::WideToUtf8(platform::WStringView(text)) : std::string();
}

// Deletes `<name><suffix>` of a parameter record's transfer when the files of that name are the
// transfer's (see CheckNameOwner): the record's file name is the stored one; without one, the
// name comes from the URL and the files are the transfer's only when its resume record says so.
bool DeleteOwnFile(const st_TASK_PARAMS& params, const char* suffix) {
  // Uses the same field capacities as Start. An unterminated field or an empty directory ends the
  // call with false before any file is looked at.
  auto dir = FieldText(params.targetDir, 260);
  auto name = FieldText(params.fileName, 260);
  auto link = FieldText(params.url, 2084);
  if (!dir || dir->empty() || !name || !link) return false;
  auto url = p2sdrv::ResolveLink(*link);
  if (!url) return false;
  // Without a stored name, the name comes from the last segment of the resolved URL, not from the
  // raw link.
  const std::string raw = name->empty() ? p2sdrv::NameFromUrl(*url) : *name;
  if (raw.empty()) return false;
  const std::string safe = p2sdrv::SafeFileName(raw);
  // stored holds only when the record's name is already in safe form. For example, "a/b.zip"
  // becomes "b.zip", is not stored, and so needs a matching resume record to count as ours.
  const bool stored = !name->empty() && safe == *name;
  p2sdrv::Folder folder;
  if (!folder.Open(std::filesystem::path(*dir))) return false;
  auto owner = p2sdrv::CheckNameOwner(folder, safe, stored, *url, *dir);
  // Removal runs only for kOurs. A foreign or absent name, or a failing Remove, gives false.
  return owner.kind == p2sdrv::NameOwner::Kind::kOurs && folder.Remove(safe + suffix);
}

}  // namespace

// Gives 1 when the shared engine can be had and 0 otherwise; the object itself creates nothing
// here.
int P2SP::Init() {
  return Engine::Instance() ? 1 : 0;
}

// Acts on the shared engine, and so on every P2SP object at once, not on a single transfer.
void P2SP::Quit() {
  Engine::Shutdown();
}

// Returns 0 for a null or empty path or when no engine exists. Otherwise it returns 1 whatever
// Claim answered, since that result is discarded.
int P2SP::ReserveFileName(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return 0;
  auto engine = Engine::Instance();
  if (!engine) return 0;
  std::lock_guard lock(engine->mutex());
  // Claimed and never released: only Quit's new engine forgets it.
  (void)engine->Claim(platform::ToPath(path));
  return 1;
}

P2SP::P2SP() : impl_(std::make_unique<Impl>()) {}

// StopSync takes the engine lock itself, so it runs before the lock_guard here. The transfer's
// finished record is then dropped and the transfer taken out of the engine before the last
// reference held here goes.
P2SP::~P2SP() {
  StopSync();
  std::lock_guard lock(impl_->engine->mutex());
  if (impl_->transfer) {
    impl_->transfer->DropFinishedRecord();
    impl_->engine->Remove(impl_->transfer.get());
  }
  impl_->transfer.reset();
}

// Stops the previous transfer synchronously, then builds the config from the record and this
// object's settings. Under the lock, the old transfer is replaced. When Prepare fails, 0 is
// returned and the new transfer stays in impl_ but is never added to the engine.
int P2SP::Start(st_TASK_PARAMS& params) {
  StopSync();
  p2sdrv::TransferConfig config;
  // A field without a terminator becomes an empty value here. The failure is recorded in
  // config.problem below rather than rejected at once.
  auto link = FieldText(params.url, 2084);
  auto referer = FieldText(params.referer, 6308);
  auto name = FieldText(params.fileName, 260);
  auto dir = FieldText(params.targetDir, 260);
  config.link = link.value_or("");
  config.referer = referer.value_or("");
  config.requestedName = name.value_or("");
  // targetDir stays default-constructed when the directory field has no terminator.
  if (dir) config.targetDir = std::filesystem::path(*dir);
  config.enableResume = params.enable_resume != 0;
  config.stopWhenSizeKnown = impl_->predownloadCancel;
  config.speedLimit = impl_->speedLimit;
  config.user = platform::CurrentUserIdentity();
  std::lock_guard lock(impl_->engine->mutex());
  if (impl_->transfer) {
    // A finished transfer's final path and file identity are captured before it is removed. The
    // next transfer is then handed that file through ownFile and ownFilePath.
    if (impl_->transfer->state() == Transfer::State::kFinished) {
      impl_->ownFilePath = impl_->transfer->finalPath();
      impl_->ownFile = platform::IdentifyFile(impl_->ownFilePath);
    }
    // Started again: the caller is done with the finish (a repeat downloads anew).
    impl_->transfer->DropFinishedRecord();
    impl_->engine->Remove(impl_->transfer.get());
  }
  if (!link || !referer || !name || !dir)
    config.problem = "a text of the parameter record has no terminator (too long)";
  config.ownFile = impl_->ownFile;
  config.ownFilePath = impl_->ownFilePath;
  impl_->transfer = std::make_shared<Transfer>(*impl_->engine, std::move(config));
  if (!impl_->transfer->Prepare()) return 0;
  // Only a prepared transfer is added and the engine woken so it starts driving it.
  impl_->engine->Add(impl_->transfer);
  impl_->engine->Wake();
  return 1;
}

// Requests a stop and returns at once. It does nothing when there is no transfer or the transfer
// is not active.
void P2SP::StopAsync() {
  std::lock_guard lock(impl_->engine->mutex());
  if (!impl_->transfer || !impl_->transfer->Active()) return;
  impl_->transfer->RequestStop();
  impl_->engine->Wake();
}

// Makes the same request as StopAsync, then waits on the engine's changed condition until the
// transfer is inactive. The wait releases the mutex while blocked, which lets the engine make
// progress.
void P2SP::StopSync() {
  std::unique_lock lock(impl_->engine->mutex());
  if (!impl_->transfer || !impl_->transfer->Active()) return;
  impl_->transfer->RequestStop();
  impl_->engine->Wake();
  // The local shared_ptr keeps this transfer alive for the predicate even if impl_->transfer is
  // replaced while the lock is released.
  auto transfer = impl_->transfer;
  impl_->engine->changed().wait(lock, [&] { return !transfer->Active(); });
}

void P2SP::UpdateInfo(st_TASK_INFO& info) {
  // info is zeroed first, so any field Fill leaves alone reads as zero. With no transfer, only
  // status is set, to stopped.
  std::memset(&info, 0, sizeof info);
  std::lock_guard lock(impl_->engine->mutex());
  if (!impl_->transfer) {
    info.status = kP2SStatusStopped;
    return;
  }
  impl_->transfer->Fill(info);
}

// Returns false only when there is no transfer, for example after an earlier Delete. Unlike Start,
// it does not keep the finished file as this object's own.
bool P2SP::Delete() {
  StopSync();
  std::lock_guard lock(impl_->engine->mutex());
  if (!impl_->transfer) return false;
  impl_->transfer->DropFinishedRecord();
  impl_->engine->Remove(impl_->transfer.get());
  impl_->transfer.reset();
  return true;
}

void P2SP::LimitDownloadSpeed(int bytesPerSecond) {
  std::lock_guard lock(impl_->engine->mutex());
  // Negative limits become 0. The limit applies to the running transfer at once, passing the
  // current tick, and to every later Start.
  impl_->speedLimit = std::max(bytesPerSecond, 0);
  if (impl_->transfer) impl_->transfer->SetSpeedLimit(impl_->speedLimit, platform::TickCount());
  impl_->engine->Wake();
}

// buffer, when given, receives the final path once finished and the data file's path before that.
// A path of 260 bytes or more is not copied, leaving buffer empty because its first byte was
// zeroed. A 259-byte path is written with its terminator, 260 bytes in all. The seek argument is
// ignored.
bool P2SP::CheckFinish(std::int64_t offset, int length, char* buffer, bool /*seek*/) {
  std::lock_guard lock(impl_->engine->mutex());
  if (buffer) buffer[0] = 0;
  if (!impl_->transfer) return false;
  bool finished = impl_->transfer->state() == Transfer::State::kFinished;
  if (buffer && impl_->transfer->HasName()) {
    std::string path =
        finished ? impl_->transfer->finalPath().string() : impl_->transfer->DataPath().string();
    if (path.size() < 260) std::memcpy(buffer, path.c_str(), path.size() + 1);
  }
  return impl_->transfer->CheckFinish(offset, length);
}

int P2SP::GetBlockInfo(int* blocks, int max, int& count) {
  std::lock_guard lock(impl_->engine->mutex());
  count = 0;
  // With no transfer, count is 0 and kBlockSize is returned.
  if (!impl_->transfer) return static_cast<int>(p2sdrv::kBlockSize);
  return impl_->transfer->GetBlockInfo(blocks, max, count);
}

unsigned long P2SP::GetServerList(tagP2SServerItem* items, unsigned long max) {
  std::lock_guard lock(impl_->engine->mutex());
  if (!impl_->transfer) return 0;
  return impl_->transfer->GetServerList(items, max);
}

// A reason of "stopped" is reported as no error. The return value counts the UTF-16 units written,
// using the same cut as CopyWideCut. For example, a 10-unit reason with maxChars 5 writes 4 units
// and returns 4, and maxChars 0 returns 0.
int P2SP::GetErrorText(char16_t* out, int maxChars) {
  std::lock_guard lock(impl_->engine->mutex());
  std::string reason = impl_->transfer ? impl_->transfer->reason() : "";
  if (reason == "stopped") reason.clear();
  CopyWideCut(reason, out, maxChars);
  return static_cast<int>(
      std::min<std::size_t>(platform::Utf8ToWide(reason).size(), maxChars > 0 ? maxChars - 1 : 0));
}

// Returns 1 and fills line, color and index when NextLog yields a line, and 0 otherwise. threadId
// is always 0.
int P2SP::GetTaskLog(char16_t* line, int maxChars, int& color, int& index, int& threadId) {
  std::lock_guard lock(impl_->engine->mutex());
  p2sdrv::LogLine next;
  if (!impl_->transfer || !impl_->transfer->NextLog(&next)) return 0;
  CopyWideCut(next.text, line, maxChars);
  color = next.color;
  index = next.index;
  threadId = 0;
  return 1;
}

// Takes effect only at the next Start, which reads it into the config; a running transfer is not
// changed.
void P2SP::SetPredownloadCancelMode() {
  std::lock_guard lock(impl_->engine->mutex());
  impl_->predownloadCancel = true;
}

// Both deleters go through DeleteOwnFile, differing only in the suffix, so the same ownership
// check guards the data file and the record.
bool P2SP::DelTempFile(const st_TASK_PARAMS& params) {
  return DeleteOwnFile(params, p2sdrv::kDataSuffix);
}

bool P2SP::DelResumeInfo(const st_TASK_PARAMS& params) {
  return DeleteOwnFile(params, p2sdrv::kRecordSuffix);
}

// Clamped to the engine's buffer bounds, so a negative value becomes kMinBufferBytes. Like the
// setters below, it reads the engine-wide settings, changes one field and writes the whole copy
// back.
void P2SP::SetCacheSize(int bytes) {
  auto s = Engine::GetSettings();
  s.bufferBytes = std::clamp<long>(bytes, p2sdrv::kMinBufferBytes, p2sdrv::kMaxBufferBytes);
  Engine::SetSettings(s);
}

// An out-of-range value leaves that setting as it was. The timeout and wait must be positive,
// while retryMax also accepts 0.
void P2SP::SetRetry(int timeoutSeconds, int retryWaitMs, int retryMax) {
  auto s = Engine::GetSettings();
  if (timeoutSeconds > 0) s.stallSeconds = timeoutSeconds;
  if (retryWaitMs > 0) s.retryWaitMs = retryWaitMs;
  if (retryMax >= 0) s.retryMax = retryMax;
  Engine::SetSettings(s);
}

// Budgets below 1 ms are ignored. A budget also sets retryMax to kRetryRoundsFromBudget, until a
// later SetRetry with retryMax >= 0 sets a count again.
void P2SP::SetRetryBudget(int outageMs) {
  if (outageMs < 1) return;
  auto s = Engine::GetSettings();
  s.retryBudgetMs = outageMs;
  s.retryMax = p2sdrv::kRetryRoundsFromBudget;
  Engine::SetSettings(s);
}

// Derived by RetryRounds from the current settings on each call, not stored.
int P2SP::GetRetryRounds() {
  return p2sdrv::RetryRounds(Engine::GetSettings());
}

void P2SP::SetUseServerTime(int use) {
  auto s = Engine::GetSettings();
  s.useServerTime = use != 0;
  Engine::SetSettings(s);
}

void P2SP::SetCaBundle(const char16_t* pemFile) {
  auto s = Engine::GetSettings();
  // A null path gives an empty caBundle.
  s.caBundle = WideArg(pemFile);
  Engine::SetSettings(s);
}

void P2SP::SetProxy(int proxyType, unsigned long port, const char16_t* server, const char16_t* user,
                    const char16_t* password) {
  auto s = Engine::GetSettings();
  std::string host = WideArg(server);
  // Types 1 to 4 map to libcurl's HTTP, SOCKS4, SOCKS5 and SOCKS5 with name resolution by the
  // proxy.
  switch (proxyType) {
    case 1:
      s.proxyType = CURLPROXY_HTTP;
      break;
    case 2:
      s.proxyType = CURLPROXY_SOCKS4;
      break;
    case 3:
      s.proxyType = CURLPROXY_SOCKS5;
      break;
    case 4:
      s.proxyType = CURLPROXY_SOCKS5_HOSTNAME;
      break;
    default:
      s.proxyType = -1;
      break;
  }
  // Any other type, an empty server, or a port of 0 or above 65535 turns the proxy off. For
  // example, type 3, server "h" and port 1080 give "h:1080". User and password are stored even
  // when the proxy is off.
  if (host.empty() || port == 0 || port > 65535) s.proxyType = -1;
  s.proxy = s.proxyType < 0 ? "" : host + ":" + std::to_string(port);
  s.proxyUser = WideArg(user);
  s.proxyPassword = WideArg(password);
  Engine::SetSettings(s);
}

// Runs a blocking probe request. out is emptied first, so a failed probe leaves an empty text, and
// a found name is cut to maxChars - 1 units.
int P2SP::GetFilenameByURL(const char16_t* url, char16_t* out, int maxChars) {
  if (!url || !out || maxChars <= 0) return 0;
  out[0] = 0;
  auto answer = p2sdrv::ProbeUrl(WideArg(url));
  if (!answer) return 0;
  CopyWideCut(answer->name, out, maxChars);
  return 1;
}

// Gives -1 for a null url, a failed probe, or a server that sends no length.
std::int64_t P2SP::GetFilesizeByURL(const char16_t* url) {
  if (!url) return -1;
  auto answer = p2sdrv::ProbeUrl(WideArg(url));
  return answer ? answer->size : -1;
}

void P2SP::SetDU(int /*mode*/) {}

void P2SP::DebugDisableLoadLive() {}

// Rebuilds a parameter record and a stopped status from a resume record on disk, without creating
// a transfer. A name already ending in kRecordSuffix is used as is. Any name ending in neither
// suffix gets kRecordSuffix appended.
int P2SP::ParseResume(const char16_t* ztDir, const char16_t* ztFileName, st_TASK_PARAMS& params,
                      st_TASK_INFO& info) {
  if (!ztDir || !ztFileName) return 0;
  std::string name = WideArg(ztFileName);
  auto endsWith = [&](const std::string& suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (endsWith(p2sdrv::kRecordSuffix)) {
  } else if (endsWith(p2sdrv::kDataSuffix)) {
    name += "cfg3";
  } else {
    name += p2sdrv::kRecordSuffix;
  }
  auto record = p2sdrv::LoadResumeRecord(std::filesystem::path(WideArg(ztDir)) / name);
  if (!record) return 0;
  // The folder stored in the record wins; when it is empty, the folder the record was found in is
  // used.
  std::string dir = record->targetDir.empty() ? WideArg(ztDir) : record->targetDir;
  st_TASK_PARAMS p{};
  st_TASK_INFO i{};
  // Every text must fit its field with a terminator, or 0 is returned. params and info are
  // assigned only at the end, so a failure leaves them untouched.
  if (!CopyWide(record->url, p.url, 2084) || !CopyWide(record->referer, p.referer, 6308) ||
      !CopyWide(record->name, p.fileName, 260) || !CopyWide(dir, p.targetDir, 260) ||
      !CopyWide(record->name, i.fileName, 260))
    return 0;
  p.mode = 5;
  p.enable_p2s = p.enable_p2p = p.enable_resume = 1;
  std::int64_t have = 0;
  // Downloaded bytes are the sum of the record's ranges. For example, ranges 0-100 and 200-250
  // give 150, and with size 300 the progress is 0.5.
  for (const auto& r : record->ranges) have += r.end - r.begin;
  i.status = kP2SStatusStopped;
  // An unknown size of -1 shows as 0, with progress 0.
  i.fileSize = std::max<std::int64_t>(record->size, 0);
  i.downloaded = have;
  i.progress =
      record->size > 0
          ? static_cast<float>(static_cast<double>(have) / static_cast<double>(record->size))
          : 0.0f;
  params = p;
  info = i;
  return 1;
}

extern "C" {

void p2s_p2p_set_max_downspeed(int bytesPerSecond) {
  // Process-wide limit handed to the engine, separate from each object's LimitDownloadSpeed.
  Engine::SetGlobalLimit(bytesPerSecond);
}

void p2s_p2p_set_upload_speed_max(int /*bytesPerSecond*/) {}

int p2s_p2p_get_network_traffic() {
  // The engine's total rate, capped at INT32_MAX so it fits the int result.
  return static_cast<int>(std::min<std::int64_t>(Engine::TotalRate(), INT32_MAX));
}

int p2s_get_sharefile_url(const char16_t* /*path*/, char16_t* out) {
  if (out) out[0] = 0;
  return 0;
}

int p2s_p2p_move_share(const char16_t* /*oldPath*/, const char16_t* /*newPath*/) {
  return 0;
}

int p2s_get_p2p_id(std::int64_t* pcid, std::int32_t* uid, std::int32_t* netType,
                   std::int32_t* wanIp, std::int32_t* wanPort, std::int32_t* lanIp,
                   std::int32_t* lanPort) {
  if (pcid) *pcid = 0;
  for (std::int32_t* out : {uid, netType, wanIp, wanPort, lanIp, lanPort}) {
    if (out) *out = 0;
  }
  return 0;
}

int p2s_make_upload(const char16_t* /*path*/, void* /*stopEvent*/, float* progress) {
  if (progress) *progress = 0;
  return 0;
}

void p2s_p2p_set_upload_speed_control(int /*mode*/) {}

void p2s_enable_p4s(bool /*enable*/) {}

int p2s_setlanguage(int /*english*/) {
  return 0;
}

// Blocks while it resolves host to the first IPv4 address getaddrinfo lists, in network byte order
// as held in sin_addr. It returns 0 for an empty host or any failure, and the event argument is
// not used.
std::uint32_t p2s_p2p_gethostbyname_event(const char* host, void* /*event*/) {
  if (!host || !*host) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
  std::uint32_t ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  // found is freed only after the address has been copied out of it.
  return ip;
}

}  // extern "C"

namespace {

// The download core's process-wide calls are P2SP's and the p2s_ functions the service calls.
class P2SPDriver final : public P2SDriver {
 public:
  int Init() override { return P2SP::Init(); }
  void Quit() override { P2SP::Quit(); }
  // Each call creates a separate P2SP object with its own Impl and transfer.
  std::unique_ptr<P2SEngine> CreateTransfer() override { return std::make_unique<P2SP>(); }
  void SetMaxDownSpeed(int bytesPerSecond) override { p2s_p2p_set_max_downspeed(bytesPerSecond); }
  void SetUploadSpeedMax(int bytesPerSecond) override {
    p2s_p2p_set_upload_speed_max(bytesPerSecond);
  }
  int GetNetworkTraffic() override { return p2s_p2p_get_network_traffic(); }
  int GetShareFileUrl(const char16_t* path, char16_t* out) override {
    return p2s_get_sharefile_url(path, out);
  }
  int ReserveFileName(const char16_t* path) override { return P2SP::ReserveFileName(path); }
  bool DelResumeInfo(const st_TASK_PARAMS& params) override { return P2SP::DelResumeInfo(params); }
};

}  // namespace

std::unique_ptr<P2SDriver> MakeP2SPDriver() {
  return std::make_unique<P2SPDriver>();
}
