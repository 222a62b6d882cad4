/*
 * Runs one libtorrent session and a table of jobs keyed by job number, with `mu_` guarding both.
 * Init starts the session and the alert thread, and Open adds each torrent paused, from a magnet
 * link or a torrent file, using any saved resume data. Every per-job call takes `mu_` and checks
 * the host's pointer with Held before using it. The alert thread writes resume data and fetched
 * metadata into the state folder, keeps each job's downloading state, records the addresses
 * contacted and calls `jobChanged_` outside the lock. Stop, Close and Quit request saves, counted
 * in `pendingSaves_`, which the alert thread counts down.
 */
#include "engine.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bitfield.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/file_io.h"
#include "platform/text.h"
#include "records.h"

namespace btdrv {
namespace {

// Upper bounds on the bytes read from a torrent file or a resume file, so an oversized file is
// refused rather than loaded.
constexpr std::uint64_t kMaxTorrentBytes = 64ull << 20;
constexpr std::uint64_t kMaxResumeBytes = 64ull << 20;
// How long WaitForSaves blocks at most; after that, saves still in flight are no longer counted.
constexpr auto kSaveWait = std::chrono::seconds(10);
constexpr std::string_view kResumeFolder = "resume";
constexpr std::string_view kTorrentFolder = "torrents";
// The start of the engine's peer id: client "TH" (Tunehaul), version 2.0.0.0.
constexpr std::string_view kPeerFingerprint = "-TH2000-";
// Used when the host gives no listen interfaces: port 6881 on every IPv4 and IPv6 address.
constexpr std::string_view kDefaultListen = "0.0.0.0:6881,[::]:6881";

platform::Error Fail(std::string message) {
  return platform::Error{std::move(message)};
}

// Two lower-case digits per byte, high nibble first: the bytes 0x0A 0xFF give "0aff".
std::string Hex(const char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The info-hash text a job is known by: v1 SHA-1, else v2 SHA-256, in lower-case hexadecimal.
std::string HashHex(const lt::info_hash_t& hashes) {
  if (hashes.has_v1()) return Hex(hashes.v1.data(), hashes.v1.size());
  return Hex(hashes.v2.data(), hashes.v2.size());
}

std::u16string Wide(const std::string& utf8) {
  return platform::Utf8ToWide(utf8);
}

// Purely lexical: the appended separator keeps "/s/torrents2/a" from counting as inside
// "/s/torrents", and the strict length test keeps the folder itself from counting. Symbolic links
// are not resolved, and a relative path never matches an absolute one.
bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::string f = file.lexically_normal().string();
  const std::string d = (folder.lexically_normal() / "").string();
  return f.size() > d.size() && f.compare(0, d.size(), d) == 0;
}

// The host of a tracker URL ("http://127.0.0.1:80/announce" gives "127.0.0.1").
std::string UrlHost(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  // When no '/', '?' or '#' follows, end is npos and the substr below takes the rest of the
  // string.
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  // Drops any user information before the last '@'.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    return authority.substr(1, authority.find(']') - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

Engine& Engine::Get() {
  // Never destroyed: Quit ends the session; a static destructor must not race a host's
  // threads at exit.
  static Engine* const engine = new Engine();
  return *engine;
}

platform::Status Engine::Init(const BT_ENGINE_OPTIONS& options) {
  std::unique_lock lock(mu_);
  // A second Init while the session runs succeeds without applying the new options.
  if (session_) return {};
  if (options.stateFolder == nullptr || *options.stateFolder == '\0') {
    return Fail("the BitTorrent engine needs a state folder");
  }
  stateFolder_ = options.stateFolder;
  defaultSaveFolder_ =
      options.defaultSaveFolder != nullptr ? options.defaultSaveFolder : std::string();
  std::error_code ec;
  std::filesystem::create_directories(stateFolder_ / kResumeFolder, ec);
  // The torrents folder is only attempted once the resume folder exists; either failure is
  // reported below.
  if (!ec) std::filesystem::create_directories(stateFolder_ / kTorrentFolder, ec);
  if (ec) return Fail("cannot create " + stateFolder_.string() + ": " + ec.message());

  lt::settings_pack pack;
  // DHT, local peer discovery, UPnP and NAT-PMP are all switched off.
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  const bool listenGiven = options.listenInterfaces != nullptr && *options.listenInterfaces;
  pack.set_str(lt::settings_pack::listen_interfaces,
               listenGiven ? options.listenInterfaces : std::string(kDefaultListen));
  if (options.outgoingInterface != nullptr && *options.outgoingInterface) {
    pack.set_str(lt::settings_pack::outgoing_interfaces, options.outgoingInterface);
  }
  // The categories HandleAlerts reacts to; set_int takes an int, hence the casts through an
  // unsigned 32-bit value.
  pack.set_int(
      lt::settings_pack::alert_mask,
      static_cast<int>(static_cast<std::uint32_t>(
          lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage |
          lt::alert_category::connect | lt::alert_category::tracker | lt::alert_category::ip_block |
          lt::alert_category::dht | lt::alert_category::port_mapping)));
  // A removed or closed torrent waits at most one second for its tracker's stop announce.
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  pack.set_str(lt::settings_pack::peer_fingerprint, std::string(kPeerFingerprint));
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // The limits are on what the jobs transfer; the estimated TCP/IP and uTP packet overhead (the
  // acknowledgements of a download above all) is not drained from them.
  pack.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
  // A limited connection waits for its next share of the limit for up to one of libtorrent's
  // quota rounds; at the default 500 ms a job's download limit, however high, holds back the
  // start of every download by a second or more.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  // Peers get no pieces they may fetch while choked ("allowed fast"): those would pass the
  // upload limit of a job that is still downloading (upload_budget.h).
  pack.set_int(lt::settings_pack::allowed_fast_set_size, 0);
  lt::session_params params(std::move(pack));
  if (options.loopbackOnly) params.ip_filter = LoopbackOnlyFilter();
  // The session constructor may throw; session_ then stays null, so Init can be tried again.
  try {
    session_ = std::make_unique<lt::session>(std::move(params));
  } catch (const std::exception& e) {
    return Fail(std::string("the BitTorrent session did not start: ") + e.what());
  }
  // Per-run state is reset before the thread starts. The thread starts last because AlertLoop uses
  // session_ without the lock.
  contacted_.clear();
  stopAlerts_ = false;
  jobChanged_ = options.jobChanged;
  jobChangedContext_ = options.jobChangedContext;
  alertThread_ = std::thread([this] { AlertLoop(); });
  return {};
}

// The order matters. Saves are requested and awaited while the alert thread still runs, since only
// it counts them down. The lock is given up before the join because AlertLoop takes mu_. The
// session is destroyed outside the lock. After Quit, every job pointer the host still holds fails
// Held.
void Engine::Quit() {
  std::unique_lock lock(mu_);
  if (!session_) return;
  for (auto& [number, job] : jobs_) {
    job->handle.pause();
    RequestSave(*job);
  }
  WaitForSaves(lock);
  stopAlerts_ = true;
  lock.unlock();
  alertThread_.join();
  lock.lock();
  jobs_.clear();
  std::unique_ptr<lt::session> session = std::move(session_);
  lock.unlock();
  session.reset();  // waits for the session's threads
}

// Pauses or resumes the whole session, not single jobs; before Init it does nothing.
void Engine::Configure(bool enableBT) {
  std::lock_guard lock(mu_);
  if (!session_) return;
  if (enableBT) {
    session_->resume();
  } else {
    session_->pause();
  }
}

// Both file names come from the info-hash text, so a torrent's state files survive a restart under
// the same name.
std::filesystem::path Engine::ResumeFile(const std::string& hashHex) const {
  return stateFolder_ / kResumeFolder / (hashHex + ".resume");
}

std::filesystem::path Engine::LinkTorrentFile(const std::string& hashHex) const {
  return stateFolder_ / kTorrentFolder / (hashHex + ".torrent");
}

// Only fills params for a later Open; nothing is added to the session. The link goes in extra, and
// source names where fetched metadata will be stored. A field that CopyField cannot take fails the
// call, while the name is cut to fit.
platform::Status Engine::ParseLink(BT_PARAMS& params, std::u16string_view link) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail("the BitTorrent engine is not running");
  lt::error_code ec;
  lt::add_torrent_params atp = lt::parse_magnet_uri(platform::WideToUtf8(link), ec);
  if (ec) return Fail("not a magnet link: " + ec.message());
  const std::string hex = HashHex(atp.info_hashes);
  if (!CopyField(params.extra, link)) return Fail("the link is too long");
  if (!CopyField(params.source, platform::FromPath(LinkTorrentFile(hex)))) {
    return Fail("the engine's state folder is too long a path");
  }
  if (!CopyField(params.targetDir, platform::FromPath(defaultSaveFolder_))) {
    return Fail("the default download folder is too long a path");
  }
  CopyFieldCut(params.name, Wide(atp.name.empty() ? hex : atp.name));
  params.flags = kBTFlagLink | kBTFlagResume;
  return {};
}

platform::Result<BTJob*> Engine::Open(BT_PARAMS& params) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail("the BitTorrent engine is not running");
  auto job = std::make_unique<BTJob>();
  lt::add_torrent_params atp;
  lt::error_code ec;
  std::shared_ptr<lt::torrent_info> ti;
  // Fills ti on success; ti stays set even when Open later fails or ignores the result.
  auto loadTorrent = [&](const std::filesystem::path& file) -> platform::Status {
    auto bytes = platform::ReadFileBounded(file, kMaxTorrentBytes);
    if (!bytes)
      return Fail("cannot read the torrent " + file.string() + ": " + bytes.error().message);
    lt::error_code parseError;
    ti =
        std::make_shared<lt::torrent_info>(lt::span<const char>(*bytes), parseError, lt::from_span);
    if (parseError)
      return Fail("not a torrent file: " + file.string() + ": " + parseError.message());
    return {};
  };
  // For a link, a torrent file saved in an earlier run is loaded if present. A failed load is
  // ignored, and the job fetches the metadata again.
  if (params.flags & kBTFlagLink) {
    atp = lt::parse_magnet_uri(platform::WideToUtf8(FieldText(params.extra)), ec);
    if (ec) return Fail("not a magnet link: " + ec.message());
    job->hashHex = HashHex(atp.info_hashes);
    job->torrentFile = LinkTorrentFile(job->hashHex);
    job->ownsTorrentFile = true;
    job->displayName = Wide(atp.name);
    std::error_code exists;
    if (std::filesystem::exists(job->torrentFile, exists)) {
      // The metadata arrived in an earlier run.
      if (platform::Status s = loadTorrent(job->torrentFile); s) atp.ti = ti;
    }
  } else {
    // A torrent file given by the host must load. The job owns it only when it lies inside the
    // state's torrents folder, so Remove never deletes a file stored elsewhere.
    const std::u16string source = FieldText(params.source);
    if (source.empty()) return Fail("no torrent file");
    job->torrentFile = platform::ToPath(source);
    if (platform::Status s = loadTorrent(job->torrentFile); !s) return s.error();
    atp.ti = ti;
    job->hashHex = HashHex(ti->info_hashes());
    job->ownsTorrentFile = IsInside(job->torrentFile, stateFolder_ / kTorrentFolder);
  }
  const std::u16string targetDir = FieldText(params.targetDir);
  if (targetDir.empty()) return Fail("no folder to save the torrent's files into");
  // Duplicate detection is by info-hash, not by job number, so the same torrent cannot be open as
  // two jobs.
  for (const auto& [number, other] : jobs_) {
    if (other->hashHex == job->hashHex) {
      return Fail("the torrent " + job->hashHex + " is already open as job " +
                  std::to_string(number));
    }
  }
  // Missing, unreadable or unparsable resume data is ignored. Data for another torrent is also
  // ignored: the comparison uses the loaded metadata's hashes, else the link's. Accepted data
  // keeps the loaded metadata and gains the link's peers and trackers.
  if (params.flags & kBTFlagResume) {
    auto saved = platform::ReadFileBounded(ResumeFile(job->hashHex), kMaxResumeBytes);
    if (saved) {
      lt::error_code resumeError;
      lt::add_torrent_params resumed =
          lt::read_resume_data(lt::span<const char>(*saved), resumeError);
      const lt::info_hash_t wanted = atp.ti ? atp.ti->info_hashes() : atp.info_hashes;
      if (!resumeError && resumed.info_hashes == wanted) {
        if (atp.ti) resumed.ti = atp.ti;
        for (auto& peer : atp.peers) resumed.peers.push_back(peer);
        for (auto& tracker : atp.trackers) resumed.trackers.push_back(tracker);
        atp = std::move(resumed);
      }
    }
  }
  atp.save_path = platform::WideToUtf8(targetDir);
  // Each torrent gets an extension built by MakeBudgetPlugin from the job's budget, the same
  // budget ApplyUploadLimit sets.
  atp.extensions.push_back([budget = job->budget](const lt::torrent_handle&, lt::client_data_t) {
    return MakeBudgetPlugin(budget);
  });
  // Added paused and not auto-managed: nothing transfers until Start, and libtorrent's queue
  // cannot resume it on its own.
  atp.flags |= lt::torrent_flags::paused;
  atp.flags &= ~lt::torrent_flags::auto_managed;
  lt::torrent_handle handle = session_->add_torrent(std::move(atp), ec);
  if (ec) return Fail("the torrent could not be added: " + ec.message());
  job->handle = handle;
  // A positive, unused requested number is kept, else nextNumber_ is used, and nextNumber_ stays
  // above every number handed out. Example: with nextNumber_ 1, a request for 5 gives job 5 and
  // nextNumber_ 6; a later request for 0 gives 6.
  int number = params.jobNumber;
  if (number <= 0 || jobs_.count(number) != 0) number = nextNumber_;
  nextNumber_ = std::max(nextNumber_, number + 1);
  job->number = number;
  params.jobNumber = number;
  if (ti) CopyFieldCut(params.name, Wide(ti->name()));
  BTJob* raw = job.get();
  jobs_.emplace(number, std::move(job));
  // Applied once the job is in the table; a rejected selection does not fail Open.
  if (params.selection != nullptr) ApplySelection(*raw, params.selection);
  return raw;
}

// Compares addresses only, so a stale or foreign pointer is never dereferenced. The caller must
// hold mu_.
BTJob* Engine::Held(BTJob* job) {
  if (job == nullptr) return nullptr;
  for (auto& [number, held] : jobs_) {
    if (held.get() == job) return job;
  }
  return nullptr;
}

bool Engine::SetProfile(BTJob* job, int maxConnections, int maxDownload, int maxUpload) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  // A count of 0 or less leaves libtorrent's connection limit unchanged; negative rate limits
  // become 0, meaning no limit.
  if (maxConnections > 0) job->handle.set_max_connections(maxConnections);
  job->downloadLimit = std::max(maxDownload, 0);
  ApplyDownloadLimit(*job);
  job->uploadLimit = std::max(maxUpload, 0);
  ApplyUploadLimit(*job);
  return true;
}

// Hysteresis on the rate GetStatus last stored. The limit is handed to libtorrent once the rate
// reaches half of it, and it stays until the rate falls below a quarter. Example: with a limit of
// 1000, nothing is set until the rate is 500; once set, the limit stays until the rate is below
// 250.
void Engine::ApplyDownloadLimit(BTJob& job) {
  int limit = 0;
  if (job.downloadLimit > 0) {
    const bool engaged = job.appliedDownloadLimit > 0;
    if (job.downloadRate >= job.downloadLimit / (engaged ? 4 : 2)) limit = job.downloadLimit;
  }
  if (limit != job.appliedDownloadLimit) {
    job.handle.set_download_limit(limit);
    job.appliedDownloadLimit = limit;
  }
}

// While the job downloads, the budget is active and libtorrent gets no upload limit; afterwards
// libtorrent enforces uploadLimit itself. libtorrent is only called when its value changes.
void Engine::ApplyUploadLimit(BTJob& job) {
  job.budget->SetRate(job.uploadLimit);
  job.budget->SetActive(job.downloading);
  const int libtorrentLimit = job.downloading ? 0 : job.uploadLimit;
  if (libtorrentLimit != job.appliedUploadLimit) {
    job.handle.set_upload_limit(libtorrentLimit);
    job.appliedUploadLimit = libtorrentLimit;
  }
}

bool Engine::GetTorrentInfo(BTJob* job, BT_TORRENT_INFO& info) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  info = BT_TORRENT_INFO{};
  CopyFieldCut(info.infoHash, Wide(job->hashHex));
  const lt::torrent_status st = job->handle.status(lt::torrent_handle::query_save_path);
  CopyFieldCut(info.saveDir, Wide(st.save_path));
  const std::shared_ptr<const lt::torrent_info> ti = job->handle.torrent_file();
  // Without metadata, only the hash, the save folder and a name are known, and metadata stays 0.
  if (!ti) {
    CopyFieldCut(info.name, job->displayName.empty() ? Wide(job->hashHex) : job->displayName);
    return true;
  }
  CopyFieldCut(info.name, Wide(ti->name()));
  info.totalSize = ti->total_size();
  info.pieceLength = ti->piece_length();
  info.pieceCount = ti->num_pieces();
  info.fileCount = ti->num_files();
  info.metadata = 1;
  return true;
}

// The text is parsed before anything else, so bad text is refused even without metadata. Without
// metadata the text is kept, and HandleAlerts applies it when the metadata arrives. PrioritiesOf
// can still refuse it then.
bool Engine::ApplySelection(BTJob& job, std::u16string_view text) {
  auto lines = ParseSelection(text);
  if (!lines) return false;
  const std::shared_ptr<const lt::torrent_info> ti = job.handle.torrent_file();
  if (!ti) {
    job.pendingSelection = std::u16string(text);
    return true;
  }
  auto priorities = PrioritiesOf(*lines, ti->num_files());
  if (!priorities) return false;
  job.handle.prioritize_files(*priorities);
  job.pendingSelection.clear();
  return true;
}

bool Engine::SetSelection(BTJob* job, std::u16string_view text) {
  std::lock_guard lock(mu_);
  return Held(job) && ApplySelection(*job, text);
}

bool Engine::Start(BTJob* job) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  // Clearing auto_managed keeps libtorrent's queue from pausing the job again.
  job->handle.unset_flags(lt::torrent_flags::auto_managed);
  job->handle.resume();
  return true;
}

bool Engine::Stop(BTJob* job) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  job->handle.unset_flags(lt::torrent_flags::auto_managed);
  job->handle.pause();
  // Requests a save without waiting; Quit or Close wait for it later.
  RequestSave(*job);
  return true;
}

bool Engine::Remove(BTJob* job, bool deleteFiles) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  // Deletion errors are ignored. Erasing the job destroys it, so the host's pointer fails Held
  // afterwards.
  session_->remove_torrent(job->handle,
                           deleteFiles ? lt::session::delete_files : lt::remove_flags_t{});
  std::error_code ec;
  std::filesystem::remove(ResumeFile(job->hashHex), ec);
  if (job->ownsTorrentFile) std::filesystem::remove(job->torrentFile, ec);
  jobs_.erase(job->number);
  return true;
}

bool Engine::Close(BTJob* job) {
  std::unique_lock lock(mu_);
  if (!Held(job)) return false;
  // Waits for every pending save, not only this job's. The torrent then leaves the session but its
  // files stay.
  RequestSave(*job);
  WaitForSaves(lock);
  // The lock was given up while waiting: the job may have been removed meanwhile.
  if (!Held(job)) return true;
  session_->remove_torrent(job->handle);
  jobs_.erase(job->number);
  return true;
}

void Engine::RequestSave(BTJob& job) {
  // An invalid handle never answers with an alert, so it must not raise the counter WaitForSaves
  // waits on. The caller holds mu_.
  if (!job.handle.is_valid()) return;
  job.handle.save_resume_data(lt::torrent_handle::flush_disk_cache |
                              lt::torrent_handle::save_info_dict);
  ++pendingSaves_;
}

// Releases mu_ while waiting so the alert thread can handle the save alerts. The counter is zeroed
// afterwards, and HandleAlerts never lets a late alert take it below zero.
void Engine::WaitForSaves(std::unique_lock<std::mutex>& lock) {
  saved_.wait_for(lock, kSaveWait, [this] { return pendingSaves_ <= 0; });
  pendingSaves_ = 0;
}

bool Engine::GetStatus(BTJob* job, BT_STATUS& status) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  const lt::torrent_status st = job->handle.status();
  status = BT_STATUS{};
  JobCondition c;
  c.paused = static_cast<bool>(st.flags & lt::torrent_flags::paused);
  c.autoManaged = static_cast<bool>(st.flags & lt::torrent_flags::auto_managed);
  c.hasError = static_cast<bool>(st.errc);
  c.state = st.state;
  c.connectedPeers = st.num_peers;
  status.state = TaskStateOf(c);
  // Parts per million become parts per ten thousand: 523400 gives 5234.
  status.progress = st.progress_ppm / 100;
  status.downloaded = st.total_wanted_done;
  status.totalWanted = st.total_wanted;
  status.downloadRate = st.download_payload_rate;
  // The stored rate includes protocol overhead, unlike the payload rate reported to the host;
  // ApplyDownloadLimit compares the limit with it.
  job->downloadRate = st.download_rate;
  status.uploadRate = st.upload_payload_rate;
  status.totalDownload = st.all_time_download;
  status.totalUpload = st.all_time_upload;
  status.activeSeconds = static_cast<std::int32_t>(st.active_duration.count());
  status.dataFinished = st.has_metadata && st.is_finished ? 1 : 0;
  status.peers = st.num_peers;
  status.seeds = st.num_seeds;
  status.knownPeers = st.list_peers;
  status.connections = st.num_connections;
  status.uploads = st.num_uploads;
  status.piecesDone = st.num_pieces;
  if (st.errc) CopyFieldCut(status.error, Wide(st.errc.message()));
  return true;
}

int Engine::GetFiles(BTJob* job, BT_FILE_RECORD* records, int max) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return 0;
  const std::shared_ptr<const lt::torrent_info> ti = job->handle.torrent_file();
  if (!ti) return 0;
  const lt::file_storage& files = ti->files();
  const int count = files.num_files();
  // A null array or a max of 0 or less asks only for the count. The count is returned even when
  // max is smaller, and 0 means no metadata yet.
  if (records == nullptr || max <= 0) return count;
  std::vector<std::int64_t> progress;
  job->handle.file_progress(progress, lt::torrent_handle::piece_granularity);
  const std::vector<lt::download_priority_t> priorities = job->handle.get_file_priorities();
  for (int i = 0; i < count && i < max; ++i) {
    const lt::file_index_t index(i);
    BT_FILE_RECORD& r = records[i];
    r = BT_FILE_RECORD{};
    CopyFieldCut(r.name, Wide(files.file_path(index)));
    r.size = files.file_size(index);
    r.done =
        static_cast<std::size_t>(i) < progress.size() ? progress[static_cast<std::size_t>(i)] : 0;
    r.offset = files.file_offset(index);
    r.priority = static_cast<std::size_t>(i) < priorities.size()
                     ? static_cast<std::int32_t>(
                           static_cast<std::uint8_t>(priorities[static_cast<std::size_t>(i)]))
                     : 4;
    r.attributes = files.pad_file_at(index) ? kBTFileAttrPadding : 0;
  }
  return count;
}

bool Engine::SetLimits(BTJob* job, int down, int up) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return false;
  job->downloadLimit = std::max(down, 0);
  ApplyDownloadLimit(*job);
  job->uploadLimit = std::max(up, 0);
  ApplyUploadLimit(*job);
  return true;
}

int Engine::GetPeers(BTJob* job, BT_PEER_RECORD* records, int max) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return 0;
  std::vector<lt::peer_info> peers;
  job->handle.get_peer_info(peers);
  const int count = static_cast<int>(peers.size());
  // Same contract as GetFiles: all peers are counted, and at most max records are filled.
  for (int i = 0; records != nullptr && i < count && i < max; ++i) {
    const lt::peer_info& p = peers[static_cast<std::size_t>(i)];
    BT_PEER_RECORD& r = records[i];
    r = BT_PEER_RECORD{};
    const std::string address = p.ip.address().to_string() + ":" + std::to_string(p.ip.port());
    CopyFieldCut(r.address, Wide(address));
    CopyFieldCut(r.client, Wide(p.client));
    r.downloadRate = p.payload_down_speed;
    r.uploadRate = p.payload_up_speed;
    r.totalDownload = p.total_download;
    r.totalUpload = p.total_upload;
    r.progress = p.progress_ppm / 100;
    r.seed = static_cast<bool>(p.flags & lt::peer_info::seed) ? 1 : 0;
  }
  return count;
}

int Engine::GetTrackers(BTJob* job, BT_TRACKER_RECORD* records, int max) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return 0;
  const std::vector<lt::announce_entry> trackers = job->handle.trackers();
  const int count = static_cast<int>(trackers.size());
  for (int i = 0; records != nullptr && i < count && i < max; ++i) {
    const lt::announce_entry& t = trackers[static_cast<std::size_t>(i)];
    BT_TRACKER_RECORD& r = records[i];
    r = BT_TRACKER_RECORD{};
    CopyFieldCut(r.url, Wide(t.url));
    r.tier = t.tier;
    for (const lt::announce_endpoint& endpoint : t.endpoints) {
      for (const lt::announce_infohash& a : endpoint.info_hashes) {
        // Across all endpoints and hashes: working if any announce started without failures, fails
        // is the highest count, and message is the first one non-empty. peers is the largest
        // seeds-plus-downloaders sum among scrapes with at least one known count, an unknown count
        // adding 0.
        if (a.fails == 0 && a.start_sent) r.working = 1;
        r.fails = std::max<std::int32_t>(r.fails, a.fails);
        if (r.message[0] == u'\0' && !a.message.empty()) CopyFieldCut(r.message, Wide(a.message));
        if (a.scrape_complete >= 0 || a.scrape_incomplete >= 0) {
          r.peers =
              std::max(r.peers, std::max(a.scrape_complete, 0) + std::max(a.scrape_incomplete, 0));
        }
      }
    }
  }
  return count;
}

int Engine::GetPieceMap(BTJob* job, int* pieces, int max) {
  std::lock_guard lock(mu_);
  if (!Held(job)) return 0;
  const lt::torrent_status st = job->handle.status(lt::torrent_handle::query_pieces);
  const int count = st.pieces.size();
  for (int i = 0; pieces != nullptr && i < count && i < max; ++i) {
    // -1 marks a piece the job has and 0 one it lacks.
    pieces[i] = st.pieces.get_bit(lt::piece_index_t(i)) ? -1 : 0;
  }
  return count;
}

bool Engine::CheckFinish(BTJob* job, int fileIndex, std::int64_t offset, int length, char* buffer) {
  std::lock_guard lock(mu_);
  // The buffer is emptied first, so every refusal leaves an empty string. A path is only copied
  // when it plus its terminator fit 260 bytes.
  if (buffer != nullptr) buffer[0] = '\0';
  if (!Held(job)) return false;
  const std::shared_ptr<const lt::torrent_info> ti = job->handle.torrent_file();
  if (!ti || fileIndex < 0 || fileIndex >= ti->num_files()) return false;
  const lt::file_storage& files = ti->files();
  const lt::file_index_t index(fileIndex);
  if (buffer != nullptr) {
    const lt::torrent_status st = job->handle.status(lt::torrent_handle::query_save_path);
    const std::string path =
        (std::filesystem::path(st.save_path) / files.file_path(index)).string();
    if (path.size() < 260) std::copy(path.c_str(), path.c_str() + path.size() + 1, buffer);
  }
  const std::int64_t size = files.file_size(index);
  // Refuses ranges reaching past the end: for a file of 100 bytes, offset 90 with length 20 fails
  // because 90 > 80.
  if (offset < 0 || length <= 0 || offset > size - length) return false;
  const lt::torrent_status st = job->handle.status(lt::torrent_handle::query_pieces);
  // An empty bitfield gives no piece information, so the range counts as unfinished.
  if (st.pieces.empty()) return false;
  // Offsets are made torrent-wide before dividing. With pieces of 16384, a file at 40000, offset 0
  // and length 1000 give start 40000, so only piece 2 is checked.
  const std::int64_t start = files.file_offset(index) + offset;
  const int first = static_cast<int>(start / ti->piece_length());
  const int last = static_cast<int>((start + length - 1) / ti->piece_length());
  for (int p = first; p <= last; ++p) {
    if (!st.pieces.get_bit(lt::piece_index_t(p))) return false;
  }
  return true;
}

int Engine::GetBlockInfo(BTJob* job, int fileIndex, int* blocks, int max, int& count) {
  std::lock_guard lock(mu_);
  count = 0;
  if (!Held(job)) return 0;
  const std::shared_ptr<const lt::torrent_info> ti = job->handle.torrent_file();
  if (!ti || fileIndex < 0 || fileIndex >= ti->num_files()) return 0;
  const lt::file_storage& files = ti->files();
  const lt::file_index_t index(fileIndex);
  const std::int64_t pieceLength = ti->piece_length();
  const std::int64_t size = files.file_size(index);
  // Blocks are piece-length slices of the file, which need not line up with the torrent's pieces
  // when the file offset is not a multiple of the piece length.
  const int blockCount = static_cast<int>((size + pieceLength - 1) / pieceLength);
  // A sizing call: it reports the block count and returns the piece length.
  if (blocks == nullptr || max <= 0) {
    count = blockCount;
    return static_cast<int>(pieceLength);
  }
  const lt::torrent_status st = job->handle.status(lt::torrent_handle::query_pieces);
  const std::int64_t fileStart = files.file_offset(index);
  for (int b = 0; b < blockCount && b < max; ++b) {
    const std::int64_t from = fileStart + b * pieceLength;
    const std::int64_t to = fileStart + std::min(size, (b + 1) * pieceLength) - 1;
    bool have = !st.pieces.empty();
    // A block counts as done only when every piece it touches is. Example: with pieces of 16384
    // and a file at 10000 of 20000 bytes, block 0 needs pieces 0 and 1, and block 1 needs piece 1.
    for (std::int64_t p = from / pieceLength; have && p <= to / pieceLength; ++p) {
      have = st.pieces.get_bit(lt::piece_index_t(static_cast<int>(p)));
    }
    blocks[b] = have ? -1 : 0;
    count = b + 1;
  }
  return static_cast<int>(pieceLength);
}

std::vector<std::string> Engine::Contacted() {
  std::lock_guard lock(mu_);
  return contacted_;
}

// Keeps the first appearance of each address; the list only grows until the next Init clears it.
// The caller holds mu_.
void Engine::Record(std::string address) {
  for (const std::string& known : contacted_) {
    if (known == address) return;
  }
  contacted_.push_back(std::move(address));
}

void Engine::AlertLoop() {
  std::vector<lt::alert*> alerts;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      // stopAlerts_ is checked under the lock; the 100 ms wait below bounds how long Quit's join
      // waits.
      if (stopAlerts_) return;
    }
    // The session outlives this thread: Quit joins it before ending the session.
    session_->wait_for_alert(std::chrono::milliseconds(100));
    // Popped outside the lock. The pointers stay valid until the next pop_alerts, which only this
    // thread calls.
    session_->pop_alerts(&alerts);
    void (*jobChanged)(void*) = nullptr;
    void* context = nullptr;
    {
      std::lock_guard lock(mu_);
      if (HandleAlerts(alerts)) {
        jobChanged = jobChanged_;
        context = jobChangedContext_;
      }
    }
    // Called once per batch that changed a job, without mu_, so the callback may call back into
    // the engine.
    if (jobChanged != nullptr) jobChanged(context);
  }
}

// Runs with mu_ held.
bool Engine::HandleAlerts(std::vector<lt::alert*>& alerts) {
  bool changed = false;
  auto jobOf = [this](const lt::torrent_handle& handle) -> BTJob* {
    for (auto& [number, job] : jobs_) {
      if (job->handle == handle) return job.get();
    }
    return nullptr;
  };
  for (lt::alert* a : alerts) {
    if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
      const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
      // A failed write leaves the older resume data; the job then checks its files once more.
      (void)platform::WriteFileAtomically(ResumeFile(HashHex(saved->params.info_hashes)),
                                          std::string_view(bytes.data(), bytes.size()));
      if (pendingSaves_ > 0) --pendingSaves_;
      saved_.notify_all();
    } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(a) != nullptr) {
      if (pendingSaves_ > 0) --pendingSaves_;
      saved_.notify_all();
    } else if (auto* meta = lt::alert_cast<lt::metadata_received_alert>(a)) {
      BTJob* job = jobOf(meta->handle);
      if (job == nullptr) continue;
      // The metadata file is only written for a job that owns its torrent file, the one path the
      // next Open of the link looks for.
      if (job->ownsTorrentFile) {
        lt::add_torrent_params atp;
        atp.ti = meta->handle.torrent_file_with_hashes();
        if (atp.ti) {
          const std::vector<char> bytes = lt::write_torrent_file_buf(atp, {});
          (void)platform::WriteFileAtomically(job->torrentFile,
                                              std::string_view(bytes.data(), bytes.size()));
        }
      }
      if (!job->pendingSelection.empty())
        ApplySelection(*job, std::u16string(job->pendingSelection));
      changed = true;
    } else if (auto* finished = lt::alert_cast<lt::torrent_finished_alert>(a)) {
      if (BTJob* job = jobOf(finished->handle)) {
        RequestSave(*job);
        job->downloading = false;
        // The upload limit moves from the budget to libtorrent, as ApplyUploadLimit does when
        // downloading turns false.
        ApplyUploadLimit(*job);
      }
      changed = true;
    } else if (auto* state = lt::alert_cast<lt::state_changed_alert>(a)) {
      if (BTJob* job = jobOf(state->handle)) {
        // A finished job downloads again when more of its files are chosen.
        job->downloading = state->state != lt::torrent_status::finished &&
                           state->state != lt::torrent_status::seeding;
        ApplyUploadLimit(*job);
      }
      changed = true;
    } else if (lt::alert_cast<lt::torrent_error_alert>(a) != nullptr) {
      changed = true;
    } else if (auto* connect = lt::alert_cast<lt::peer_connect_alert>(a)) {
      Record(connect->endpoint.address().to_string());
    } else if (auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
      const std::string address = listening->address.to_string();
      // IPv6 addresses get brackets so the port stays readable: "listen [::]:6881".
      Record("listen " + (listening->address.is_v6() ? "[" + address + "]" : address) + ":" +
             std::to_string(listening->port));
    } else if (auto* incoming = lt::alert_cast<lt::incoming_connection_alert>(a)) {
      Record(incoming->endpoint.address().to_string());
    } else if (auto* announce = lt::alert_cast<lt::tracker_announce_alert>(a)) {
      Record(UrlHost(announce->tracker_url()));
    } else if (lt::alert_cast<lt::dht_bootstrap_alert>(a) != nullptr) {
      Record("dht");
    } else if (lt::alert_cast<lt::lsd_peer_alert>(a) != nullptr) {
      Record("lsd");
    } else if (lt::alert_cast<lt::portmap_alert>(a) != nullptr) {
      Record("portmap");
    }
  }
  return changed;
}

}  // namespace btdrv
