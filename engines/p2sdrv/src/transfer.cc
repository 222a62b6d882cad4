#include "engines/p2sdrv/src/transfer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engines/p2sdrv/src/constants.h"
#include "engines/p2sdrv/src/engine.h"
#include "engines/p2sdrv/src/names.h"
#include "engines/p2sdrv/src/retry_policy.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace p2sdrv {
namespace {

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  return r->owner->OnHeader(*r, data, size * count);
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  return r->owner->OnData(*r, data, size * count);
}

bool HeaderIs(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  *value = platform::Trim(line.substr(name.size() + 1), platform::kBlanks, "\r\n ");
  return true;
}

// A length or offset of a header: decimal digits only, up to INT64_MAX - 8 (the engine leaves
// the last eight values of the range unread, as it always has); -1 for anything else.
std::int64_t ParseNumber(std::string_view text) {
  return platform::ParseDecimal<std::int64_t>(text, {}, 0, INT64_MAX - 8).value_or(-1);
}

// Errors not worth a retry: the link or the server's answer will not change.
bool IsFatal(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_FILESIZE_EXCEEDED:
      return true;
    default:
      return false;
  }
}

}  // namespace

Transfer::Transfer(Engine& engine, TransferConfig config)
    : engine_(engine), config_(std::move(config)) {}

Transfer::~Transfer() {
  CancelAll();
  ReleaseName();
}

void Transfer::Log(const std::string& text, int color) {
  log_.push_back({text, color, nextLogIndex_++});
  if (log_.size() > kMaxLogLines) {
    log_.pop_front();
    if (logRead_ > 0) --logRead_;
  }
}

bool Transfer::NextLog(LogLine* line) {
  if (logRead_ >= log_.size()) return false;
  *line = log_[logRead_++];
  return true;
}

std::filesystem::path Transfer::DataPath() const {
  return config_.targetDir / (name_ + kDataSuffix);
}

bool Transfer::Prepare() {
  if (!config_.problem.empty()) {
    Fail(config_.problem);
    return false;
  }
  auto url = ResolveLink(config_.link);
  if (!url) {
    Fail(url.error().message);
    return false;
  }
  url_ = *url;
  ftp_ = url_.compare(0, 6, "ftp://") == 0 || url_.compare(0, 6, "FTP://") == 0;
  if (config_.targetDir.empty() || !config_.targetDir.is_absolute()) {
    Fail("the target folder must be an absolute path: " + config_.targetDir.string());
    return false;
  }
  {
    // Folders the transfer makes are the user's, made where the user may make them.
    platform::ActAsUser as(config_.user);
    std::error_code ec;
    if (as.ok()) std::filesystem::create_directories(config_.targetDir, ec);
    if (!as.ok() || !std::filesystem::is_directory(config_.targetDir, ec)) {
      Fail("cannot use the target folder " + config_.targetDir.string() +
           (ec ? ": " + ec.message() : std::string()));
      return false;
    }
  }
  if (auto st = folder_.Open(config_.targetDir, config_.user); !st) {
    Fail(st.error().message);
    return false;
  }
  // Longest path the transfer makes: folder, a name of the longest kind, the record suffix.
  if ((config_.targetDir / std::string(kMaxNameBytes + 12, 'x')).native().size() >= 4096) {
    Fail("the target folder's path is too long");
    return false;
  }
  bucket_.SetRate(config_.speedLimit, platform::TickCount());
  Log("downloading " + url_);
  Preload();
  return true;
}

// A transfer started again under the name it had finds its resume record before the first
// request, so the first request already asks for what is missing.
//
// A record that claims every byte with the data file gone and the file of that length in its
// place is what a finish leaves until its caller stored the completion: the transfer is finished
// at once, nothing is fetched again.
void Transfer::Preload() {
  std::string candidate = FirstSafeName({config_.requestedName, NameFromUrl(url_)});
  NameOwner owner = OwnerOf(candidate);
  if (owner.kind != NameOwner::Kind::kOurs || !owner.record) return;
  const ResumeRecord& record = *owner.record;
  const bool complete = record.size == 0 ? record.ranges.empty()
                                         : record.ranges.size() == 1 &&
                                               record.ranges[0].begin == 0 &&
                                               record.ranges[0].end == record.size;
  const bool finished =
      complete && !owner.dataFile && folder_.SizeOf(candidate) == record.size;
  if (!finished && !config_.enableResume) return;
  if (!engine_.Claim(config_.targetDir / candidate)) return;
  name_ = candidate;
  claimed_ = true;
  if (finished) {
    size_ = record.size;
    finalPath_ = config_.targetDir / name_;
    finishedRecord_ = name_ + kRecordSuffix;
    state_ = State::kFinished;
    Log("finished: " + std::to_string(size_) + " bytes in " + finalPath_.string() +
        " (by an earlier run)");
    ReleaseName();
    return;
  }
  preloaded_ = std::move(owner.record);
}

void Transfer::DropFinishedRecord() {
  // Only while no data file of the name is there: a later transfer's record is not this one's.
  if (!finishedRecord_.empty() && folder_.IsOpen() &&
      folder_.Look(name_ + kDataSuffix) == Folder::Kind::kNone)
    folder_.Remove(finishedRecord_);
  finishedRecord_.clear();
}

NameOwner Transfer::OwnerOf(const std::string& name) const {
  return CheckNameOwner(folder_, name, IsStoredName(name), url_, config_.targetDir.string());
}

void Transfer::ReleaseName() {
  if (claimed_) engine_.Release(config_.targetDir / name_);
  claimed_ = false;
}

Request* Transfer::AddRequest(std::int64_t begin, std::int64_t end, bool probe) {
  auto r = std::make_unique<Request>();
  r->owner = this;
  r->begin = r->pos = begin;
  r->end = end;
  r->probe = probe;
  r->sizeOnly = probe && ftp_;
  r->round = round_;
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  r->easy = easy;
  ApplyCommonOptions(easy, engine_.settings());
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  if (!config_.referer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, config_.referer.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, r.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.get());
  if (r->sizeOnly) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
  } else if (probe || rangesOk_) {
    std::string range = std::to_string(begin) + "-";
    if (end >= 0) range += std::to_string(end - 1);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }
  if (curl_multi_add_handle(engine_.multi(), easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    return nullptr;
  }
  requests_.push_back(std::move(r));
  return requests_.back().get();
}

void Transfer::Cancel(Request* r) {
  if (r->checked && r->pos > r->begin) done_.Add(r->begin, r->pos);
  curl_multi_remove_handle(engine_.multi(), r->easy);
  curl_easy_cleanup(r->easy);
  std::erase_if(requests_, [r](const std::unique_ptr<Request>& p) { return p.get() == r; });
}

void Transfer::CancelAll() {
  while (!requests_.empty()) Cancel(requests_.back().get());
}

std::size_t Transfer::OnHeader(Request& r, const char* data, std::size_t size) {
  std::string_view line(data, size);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (after a redirect, or a 100 Continue): forget the previous headers.
    r.status = 0;
    r.contentLength = r.rangeStart = r.rangeTotal = -1;
    r.etag.clear();
    r.lastModified.clear();
    r.disposition.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      r.status =
          platform::ParseDecimal<long>(line.substr(sp + 1, 3), platform::kAtolSyntax).value_or(0);
    }
    return size;
  }
  std::string_view value;
  if (HeaderIs(line, "content-length", &value)) {
    r.contentLength = ParseNumber(value);
  } else if (HeaderIs(line, "content-range", &value)) {
    // "bytes a-b/total" or "bytes */total"
    if (value.compare(0, 6, "bytes ") == 0) value.remove_prefix(6);
    std::size_t slash = value.find('/');
    if (slash != std::string_view::npos) {
      r.rangeTotal = ParseNumber(value.substr(slash + 1));
      std::size_t dash = value.find('-');
      if (dash != std::string_view::npos && dash < slash)
        r.rangeStart = ParseNumber(value.substr(0, dash));
    }
  } else if (HeaderIs(line, "etag", &value)) {
    r.etag.assign(value);
  } else if (HeaderIs(line, "last-modified", &value)) {
    r.lastModified.assign(value);
  } else if (HeaderIs(line, "content-disposition", &value)) {
    r.disposition.assign(value);
  }
  return size;
}

bool Transfer::AcceptHeaders(Request& r) {
  if (!ftp_ && (r.status < 200 || r.status >= 300)) {
    r.abortReason = "the server answered HTTP " + std::to_string(r.status);
    r.fatal = !(r.status >= 500 || r.status == 408 || r.status == 429);
    return false;
  }
  if (r.probe) {
    if (!ftp_) {
      if (r.status == 206) {
        if (r.rangeStart != r.begin || r.rangeTotal < 0) {
          r.abortReason = "the server's Content-Range does not match the request";
          r.fatal = true;
          return false;
        }
        size_ = r.rangeTotal;
        rangesOk_ = true;
        r.end = std::min(r.end, size_);
      } else {
        // No range support: the body is the whole file from its first byte.
        rangesOk_ = false;
        size_ = r.contentLength;
        r.begin = r.pos = 0;
        r.end = size_;
      }
      etag_ = r.etag;
      lastModified_ = r.lastModified;
      fileTime_ = lastModified_.empty()
                      ? -1
                      : static_cast<long>(curl_getdate(lastModified_.c_str(), nullptr));
    }
    if (!ChooseFile(r)) return false;
    state_ = State::kRunning;
    return true;
  }
  if (!ftp_) {
    if (!rangesOk_) {
      if (r.status != 200 || (size_ >= 0 && r.contentLength != size_)) {
        resetPending_ = true;
        resetReason_ = "the remote file changed";
        r.abortReason = resetReason_;
        return false;
      }
      return true;
    }
    if (r.status != 206) {
      r.abortReason = "the server ignored the range request";
      return false;
    }
    bool changed = r.rangeTotal != size_ || (!r.etag.empty() && r.etag != etag_) ||
                   (!r.lastModified.empty() && r.lastModified != lastModified_);
    if (changed) {
      resetPending_ = true;
      resetReason_ = "the remote file changed";
      r.abortReason = resetReason_;
      return false;
    }
    if (r.rangeStart != r.begin) {
      r.abortReason = "the server answered another range";
      return false;
    }
  }
  return true;
}

bool Transfer::UseRecordIfValid(const ResumeRecord& record) {
  if (!config_.enableResume) {
    Log("resuming is off: starting over");
    return false;
  }
  if (!rangesOk_ || record.size != size_ || record.etag != etag_ ||
      record.lastModified != lastModified_) {
    Log("the remote file changed since the last run: starting over", 1);
    return false;
  }
  done_.Clear();
  for (const ByteRange& range : record.ranges) done_.Add(range.begin, range.end);
  return true;
}

bool Transfer::ChooseFile(Request& r) {
  if (name_.empty()) {
    std::string fromServer = r.disposition.empty() ? "" : NameFromContentDisposition(r.disposition);
    std::string fromEffective;
    char* effective = nullptr;
    if (r.easy && curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective)
      fromEffective = NameFromUrl(effective);
    std::string base =
        FirstSafeName({config_.requestedName, fromServer, fromEffective, NameFromUrl(url_)});
    for (int n = 0; n <= kMaxNumberedName && name_.empty(); ++n) {
      std::string candidate = NumberedName(base, n);
      std::filesystem::path final = config_.targetDir / candidate;
      if (!engine_.Claim(final)) continue;
      // This download's record is resumed; another's files (or a link) are left alone.
      NameOwner owner = OwnerOf(candidate);
      if (owner.kind == NameOwner::Kind::kForeign) {
        engine_.Release(final);
        continue;
      }
      if (owner.record) {
        preloaded_ = std::move(owner.record);
        name_ = candidate;
        break;
      }
      if (folder_.Look(candidate) != Folder::Kind::kNone) {
        bool own = config_.ownFile && config_.ownFilePath == final &&
                   folder_.Look(candidate) == Folder::Kind::kFile &&
                   platform::IdentifyFile(final) == config_.ownFile;
        if (!own) {
          engine_.Release(final);
          continue;
        }
      }
      name_ = candidate;
    }
    if (name_.empty()) {
      r.abortReason = "no free file name for " + base;
      r.fatal = true;
      return false;
    }
    claimed_ = true;
    if (name_ != base) Log("a file named " + base + " exists: saving as " + name_);
  }
  bool resumed = false;
  if (preloaded_) resumed = UseRecordIfValid(*preloaded_);
  preloaded_.reset();
  if (!resumed) done_.Clear();
  if (!file_.IsOpen()) {
    if (auto st = file_.Open(folder_, name_ + kDataSuffix, !resumed); !st) {
      r.abortReason = st.error().message;
      r.fatal = true;
      return false;
    }
  } else if (!resumed) {
    (void)file_.Resize(0);
  }
  if (resumed) {
    // Claims beyond the data file's end are not trusted; the length proves nothing else.
    done_.CutAt(std::max<std::int64_t>(file_.Length(), 0));
    Log("resuming with " + std::to_string(done_.Total()) + " of " + std::to_string(size_) +
        " bytes on disk");
  }
  if (rangesOk_ && size_ > 0) {
    if (auto st = file_.Resize(size_); !st) {
      r.abortReason = st.error().message;
      diskFull_ = st.error().code == ENOSPC;
      r.fatal = true;
      return false;
    }
  }
  if (size_ >= 0)
    Log("size " + std::to_string(size_) + " bytes" +
        (rangesOk_ ? "" : ", one connection (no ranges)"));
  dirty_ = true;
  return true;
}

std::size_t Transfer::OnData(Request& r, const char* data, std::size_t size) {
  if (!r.checked) {
    if (!AcceptHeaders(r)) return 0;
    r.checked = true;
    ServerAnswered();
  }
  if (r.sizeOnly) return size;
  std::uint64_t now = platform::TickCount();
  if (!engine_.globalBucket().Allows(now) || !bucket_.Allows(now)) {
    r.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::size_t take = size;
  if (r.end >= 0)
    take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), r.end - r.pos));
  if (take > 0) {
    if (auto st = file_.WriteAt(r.pos, data, take); !st) {
      if (st.error().code == ENOSPC || st.error().code == EDQUOT) {
        diskFull_ = true;
        r.abortReason = "disk full: " + st.error().message;
      } else {
        r.abortReason = st.error().message;
        r.fatal = true;
      }
      return 0;
    }
    r.pos += static_cast<std::int64_t>(take);
    received_ += static_cast<std::int64_t>(take);
    unflushed_ += static_cast<std::int64_t>(take);
    if (unflushed_ >= kWritebackBytes) {
      file_.StartWriteback();
      unflushed_ = 0;
    }
    // Data kept is progress: the next failure starts a new count of retry rounds. (Without
    // ranges nothing is kept across a retry.)
    if (rangesOk_) roundsInRow_ = 0;
    engine_.globalBucket().Take(static_cast<std::int64_t>(take));
    bucket_.Take(static_cast<std::int64_t>(take));
    dirty_ = true;
  }
  if (r.end >= 0 && r.pos >= r.end) {
    r.reachedEnd = true;
    if (take < size) return 0;  // more than asked for (a shortened segment): stop here
  }
  return size;
}

void Transfer::OnRequestDone(Request* r, CURLcode code) {
  busy_ = true;
  std::string reason;
  bool success = false;
  if (r->sizeOnly) {
    if (code == CURLE_OK) {
      curl_off_t length = -1;
      curl_off_t filetime = -1;
      curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      curl_easy_getinfo(r->easy, CURLINFO_FILETIME_T, &filetime);
      size_ = length;
      rangesOk_ = size_ > 0;
      fileTime_ = static_cast<long>(filetime);
      lastModified_ = filetime >= 0 ? std::to_string(filetime) : "";
      success = ChooseFile(*r);
      if (success)
        state_ = State::kRunning;
      else
        reason = r->abortReason;
      ServerAnswered();
    } else {
      reason = curl_easy_strerror(code);
      r->fatal = IsFatal(code);
    }
  } else {
    if (!r->checked && code == CURLE_OK && !ftp_ && r->probe && r->status == 416) {
      // Nothing at the asked offset: an empty file, or one that shrank since the record.
      if (r->rangeTotal == 0 && r->begin == 0) {
        size_ = 0;
        rangesOk_ = true;
        etag_ = r->etag;
        lastModified_ = r->lastModified;
        r->end = 0;
        if (ChooseFile(*r)) {
          state_ = State::kRunning;
          r->checked = true;
          ServerAnswered();
        }
      } else if (r->begin > 0) {
        preloaded_.reset();
        resetPending_ = true;
        resetReason_ = "the remote file is shorter than the resume record says";
      }
    }
    if (!r->checked && code == CURLE_OK && !resetPending_) {
      if (AcceptHeaders(*r)) {
        r->checked = true;
        ServerAnswered();
      } else {
        code = CURLE_WRITE_ERROR;
      }
    }
    if (r->reachedEnd) {
      success = true;  // every byte asked for arrived, whatever the end of the exchange said
    } else if (code == CURLE_OK && r->checked) {
      if (r->end < 0) {
        size_ = r->pos;  // length unknown until now: the body ended cleanly
        success = true;
      } else if (r->pos >= r->end) {
        success = true;
      } else {
        reason = "the connection ended after " + std::to_string(r->pos - r->begin) + " of " +
                 std::to_string(r->end - r->begin) + " bytes";
      }
    } else if (!r->abortReason.empty()) {
      reason = r->abortReason;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      reason = "the server stalled";
    } else {
      reason = curl_easy_strerror(code);
      if (IsFatal(code)) r->fatal = true;
    }
  }
  long responseCode = 0;
  curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &responseCode);
  const bool answered = responseCode > 0 || r->status > 0;
  const int requestRound = r->round;
  bool fatal = r->fatal;
  bool noRest = ftp_ && rangesOk_ && !success &&
                (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_RANGE_ERROR);
  Cancel(r);
  if (noRest) {
    // The server cannot start a transfer at an offset: one connection from the first byte.
    Log("the server cannot resume transfers: one connection from the start", 1);
    CancelAll();
    rangesOk_ = false;
    done_.Clear();
    return;
  }
  if (diskFull_) {
    Stop(reason.empty() ? "disk full" : reason);
    return;
  }
  if (resetPending_) {
    Reset(resetReason_);
    return;
  }
  if (success) {
    roundsInRow_ = 0;
    ServerAnswered();
    return;
  }
  if (fatal) {
    Fail(reason);
    return;
  }
  Retry(requestRound, reason, answered);
}

void Transfer::Retry(int requestRound, const std::string& reason, bool answered) {
  if (!rangesOk_ && state_ == State::kRunning) done_.Clear();  // only from the start again
  const std::uint64_t now = platform::TickCount();
  if (requestRound != round_) {
    // Made before the current round began: its failure is part of that round.
    Log(reason + " (same retry round)", 1);
    return;
  }
  const EngineSettings& s = engine_.settings();
  const int allowed = RetryRounds(s);
  // An outage begins with the first round after data was last kept; whether the server was
  // reached is judged by the retries that followed it.
  if (roundsInRow_ == 0) {
    outageStartMs_ = now;
    outageAnswered_ = false;
  } else {
    outageAnswered_ = outageAnswered_ || answered;
  }
  ++round_;
  ++roundsInRow_;
  if (roundsInRow_ > allowed) {
    Fail(reason + ": gave up after " + std::to_string(allowed) + " retries over " +
         DurationText(now - outageStartMs_) +
         (outageAnswered_ ? "" : " without reaching the server"));
    return;
  }
  const std::int64_t wait =
      JitteredWaitMs(BackOffMs(s.retryWaitMs, roundsInRow_), static_cast<std::uint32_t>(jitter_()));
  nextAttemptMs_ = now + static_cast<std::uint64_t>(wait);
  // Back with one connection; the others follow once the server answers it.
  rejoin_ = true;
  Log(reason + ": retry " + std::to_string(roundsInRow_) + " of " + std::to_string(allowed) +
          " in " + std::to_string(wait) + " ms",
      1);
}

void Transfer::Reset(const std::string& reason) {
  resetPending_ = false;
  if (++resets_ > 3) {
    Fail(reason + " (too often)");
    return;
  }
  Log(reason + ": starting over", 1);
  CancelAll();
  done_.Clear();
  size_ = -1;
  rangesOk_ = false;
  preloaded_.reset();
  state_ = State::kProbing;
}

void Transfer::Schedule(std::uint64_t nowMs) {
  if (nowMs < nextAttemptMs_) return;
  if (state_ == State::kProbing) {
    if (!requests_.empty()) return;
    std::int64_t begin = 0;
    std::int64_t end = kMaxPiece;
    if (preloaded_ && preloaded_->size > 0) {
      RangeSet have;
      for (const ByteRange& range : preloaded_->ranges) have.Add(range.begin, range.end);
      auto gaps = have.Gaps(preloaded_->size);
      if (!gaps.empty()) {
        // Ask only for the first missing stretch: the bytes after it are on disk already.
        begin = gaps.front().begin;
        end = std::min(gaps.front().end, begin + kMaxPiece);
      }
    }
    if (!AddRequest(begin, ftp_ ? -1 : end, true)) Fail("cannot make a request");
    return;
  }
  if (size_ == 0) return;
  if (!rangesOk_) {
    if (requests_.empty()) {
      done_.Clear();
      if (!AddRequest(0, size_, false)) Fail("cannot make a request");
    }
    return;
  }
  const std::size_t maxConnections = ftp_ ? kFtpConnections : kHttpConnections;
  const std::size_t limit = rejoin_ ? 1 : maxConnections;
  while (requests_.size() < limit) {
    RangeSet assigned = done_;
    for (const auto& r : requests_) assigned.Add(r->begin, r->end);
    auto gaps = assigned.Gaps(size_);
    if (!gaps.empty()) {
      std::int64_t missing = 0;
      for (const ByteRange& g : gaps) missing += g.end - g.begin;
      std::int64_t piece = std::clamp<std::int64_t>(
          missing / static_cast<std::int64_t>(maxConnections), kMinPiece, kMaxPiece);
      const ByteRange& g = gaps.front();
      if (!AddRequest(g.begin, std::min(g.end, g.begin + piece), false)) return;
      continue;
    }
    // Nothing unassigned: halve the largest remainder so that idle connections help finish.
    Request* largest = nullptr;
    for (const auto& r : requests_) {
      if (r->checked && (!largest || r->end - r->pos > largest->end - largest->pos))
        largest = r.get();
    }
    if (!largest || largest->end - largest->pos < 2 * kMinPiece) return;
    std::int64_t mid = largest->pos + (largest->end - largest->pos) / 2;
    std::int64_t oldEnd = largest->end;
    largest->end = mid;
    if (!AddRequest(mid, oldEnd, false)) {
      largest->end = oldEnd;
      return;
    }
  }
}

bool Transfer::ReadyToFinish() const {
  return state_ == State::kRunning && !wantStop_ && !folderSyncPending_ && size_ >= 0 &&
         requests_.empty() && done_.Covers(0, size_);
}

void Transfer::Step(std::uint64_t nowMs) {
  busy_ = false;
  if (!Active()) return;
  // The file is in place; only the folder sync is left, and a stop cannot undo the finish.
  if (folderSyncPending_) return;
  if (wantStop_) {
    Stop("stopped");
    return;
  }
  TakeRate(nowMs);
  if (state_ == State::kRunning) {
    if (size_ >= 0 && requests_.empty() && done_.Covers(0, size_)) {
      Finish();
      return;
    }
    if (config_.stopWhenSizeKnown) {
      Stop("the name and size are known (pre-download cancelled)");
      return;
    }
    SaveRecord(nowMs, false);
  }
  Schedule(nowMs);
}

std::int64_t Transfer::Downloaded() const {
  if (state_ == State::kFinished) return std::max<std::int64_t>(size_, 0);
  std::int64_t total = done_.Total();
  for (const auto& r : requests_) total += r->pos - r->begin;
  return total;
}

void Transfer::SaveRecord(std::uint64_t nowMs, bool force) {
  if (!rangesOk_ || size_ <= 0 || name_.empty() || !file_.IsOpen() || !dirty_) return;
  // The first record waits a second: a transfer that ends sooner needs none.
  if (!force && nowMs < lastSaveMs_ + kRecordIntervalMs) return;
  if (lastSaveMs_ == 0 && !force) {
    lastSaveMs_ = nowMs;
    return;
  }
  RangeSet have = done_;
  for (const auto& r : requests_) have.Add(r->begin, r->pos);
  // The record claims only bytes on the disk: the bytes it lists were written before this flush.
  if (auto st = file_.Sync(); !st) {
    Log("cannot save the resume record: " + st.error().message, 1);
    lastSaveMs_ = nowMs;
    return;
  }
  if (auto st = SaveResumeRecord(folder_, name_ + kRecordSuffix, RecordOf(have)); !st) {
    Log("cannot save the resume record: " + st.error().message, 1);
  } else {
    dirty_ = false;
  }
  lastSaveMs_ = nowMs;
}

ResumeRecord Transfer::RecordOf(const RangeSet& have) const {
  ResumeRecord record;
  record.url = url_;
  record.referer = config_.referer;
  record.targetDir = config_.targetDir.string();
  record.name = name_;
  record.size = size_;
  record.etag = etag_;
  record.lastModified = lastModified_;
  record.ranges = have.List();
  return record;
}

void Transfer::Stop(const std::string& reason) {
  CancelAll();
  SaveRecord(platform::TickCount(), true);
  if (diskFull_) SaveRecordOnFullDisk();
  file_.Close();
  state_ = State::kStopped;
  reason_ = reason;
  Log(reason, reason == "stopped" ? 0 : 2);
  ReleaseName();
}

// With the disk full, even the small record may not fit. Give back the last written bytes (a
// hole punched at the end of the last complete range, no longer claimed) until it does, so that
// a later start resumes from nearly everything instead of from nothing.
void Transfer::SaveRecordOnFullDisk() {
  for (int attempt = 0; attempt < kFullDiskAttempts && dirty_ && !done_.Empty(); ++attempt) {
    ByteRange last = done_.List().back();
    std::int64_t begin = std::max(last.begin, (last.end - kFullDiskGiveBack) & ~std::int64_t{4095});
    if (!file_.PunchHole(begin, last.end - begin)) return;
    done_.Remove(begin, last.end);
    Log("disk full: gave back " + std::to_string(last.end - begin) +
            " bytes to save the resume record",
        1);
    SaveRecord(platform::TickCount(), true);
  }
}

void Transfer::Fail(const std::string& reason) {
  CancelAll();
  SaveRecord(platform::TickCount(), true);
  file_.Close();
  state_ = State::kFailed;
  reason_ = reason;
  Log("failed: " + reason, 2);
  ReleaseName();
}

// Completion is durable before it is reported: the data reaches the disk, then a record claiming
// every byte, then the rename, then the folder's entry. A crash at any moment leaves the data file
// with a record that claims nothing missing (the next start resumes it), or the finished file with
// that record (the next start under the same name takes it as finished). The record stays until
// the caller stored the completion (DropFinishedRecord).
void Transfer::Finish() {
  file_.SetUsualMode();  // the data file was the owner's only; the finished file is the user's
  if (auto st = file_.Sync(); !st) {
    Fail(st.error().message);
    return;
  }
  // One folder sync after the rename makes both new entries durable. The engine may have
  // written the record already, without its lock, after flushing the data.
  if (!finishRecordSaved_) {
    const FinishRecord finish = PrepareFinishRecord();
    if (auto st = SaveResumeRecord(folder_, finish.name, finish.record, false); !st) {
      Fail(st.error().message);
      return;
    }
  }
  file_.Close();
  std::filesystem::path final = config_.targetDir / name_;
  bool own = config_.ownFile && config_.ownFilePath == final &&
             folder_.Look(name_) == Folder::Kind::kFile &&
             platform::IdentifyFile(final) == config_.ownFile;
  platform::Status moved = folder_.Rename(name_ + kDataSuffix, name_, own);
  // Another file took the name meanwhile: the next free numbered name.
  std::string base = name_;
  for (int n = 1; !moved && moved.error().code == EEXIST && n <= kMaxNumberedName; ++n) {
    final = config_.targetDir / NumberedName(base, n);
    moved = folder_.Rename(name_ + kDataSuffix, NumberedName(base, n), false);
  }
  if (!moved) {
    Fail(moved.error().message);
    return;
  }
  if (final.filename().string() != name_) {
    // The record names the first name: a later start could not tell the file by it.
    folder_.Remove(name_ + kRecordSuffix);
    Log("a file named " + name_ + " appeared: saved as " + final.filename().string());
    ReleaseName();
    name_ = final.filename().string();
  } else {
    finishedRecord_ = name_ + kRecordSuffix;
  }
  // The folder sync is the engine's, without its lock (DuplicateFolderForSync); the transfer is
  // reported finished only after it (FolderSynced).
  finalPath_ = final;
  folderSyncPending_ = true;
}

Transfer::FinishRecord Transfer::PrepareFinishRecord() const {
  RangeSet all;
  all.Add(0, std::max<std::int64_t>(size_, 0));
  return FinishRecord{name_ + kRecordSuffix, RecordOf(all)};
}

bool Transfer::SaveFinishRecord(const FinishRecord& finish) const {
  return SaveResumeRecord(folder_, finish.name, finish.record, false).ok();
}

int Transfer::DuplicateFolderForSync() const {
  return folder_.IsOpen() ? ::fcntl(folder_.fd(), F_DUPFD_CLOEXEC, 0) : -1;
}

void Transfer::FolderSynced(const std::string& error) {
  if (!folderSyncPending_) return;
  folderSyncPending_ = false;
  if (!error.empty()) Log(error, 1);
  if (engine_.settings().useServerTime && fileTime_ >= 0)
    folder_.SetModifiedTime(name_, fileTime_);
  state_ = State::kFinished;
  Log("finished: " + std::to_string(size_) + " bytes in " + finalPath_.string());
  ReleaseName();
}

void Transfer::TakeRate(std::uint64_t nowMs) {
  if (samples_.empty() || nowMs >= samples_.back().first + 200)
    samples_.emplace_back(nowMs, received_);
  while (samples_.size() > 2 && samples_[1].first + 2000 <= nowMs) samples_.pop_front();
  const auto& first = samples_.front();
  rate_ = nowMs > first.first
              ? (received_ - first.second) * 1000 / static_cast<std::int64_t>(nowMs - first.first)
              : 0;
}

void Transfer::CollectPaused(std::vector<Request*>* paused) const {
  for (const auto& r : requests_) {
    if (r->paused) paused->push_back(r.get());
  }
}

void Transfer::SetSpeedLimit(std::int64_t bytesPerSecond, std::uint64_t nowMs) {
  config_.speedLimit = bytesPerSecond;
  bucket_.SetRate(bytesPerSecond, nowMs);
}

namespace {

void CopyName(const std::string& utf8, char16_t* out, std::size_t capacity) {
  platform::WString wide = platform::Utf8ToWide(utf8);
  std::size_t n = std::min(wide.size(), capacity - 1);
  std::copy_n(wide.begin(), n, out);
  out[n] = 0;
}

}  // namespace

void Transfer::Fill(st_TASK_INFO& info) const {
  switch (state_) {
    case State::kFinished:
      info.status = kP2SStatusFinished;
      break;
    case State::kFailed:
      info.status = kP2SStatusFailed;
      break;
    case State::kStopped:
      info.status = kP2SStatusStopped;
      break;
    default:
      info.status = kP2SStatusRunning;
      break;
  }
  CopyName(name_.empty() ? config_.requestedName : name_, info.fileName, 260);
  info.fileSize = std::max<std::int64_t>(size_, 0);
  info.downloaded = Downloaded();
  info.progress =
      size_ > 0
          ? static_cast<float>(static_cast<double>(info.downloaded) / static_cast<double>(size_))
          : (state_ == State::kFinished ? 1.0f : 0.0f);
  std::int32_t rate =
      Active() ? static_cast<std::int32_t>(std::min<std::int64_t>(rate_, INT32_MAX)) : 0;
  info.downloadRate = rate;
  info.rate2 = rate;
  info.counters[0] = static_cast<std::int32_t>(requests_.size());
  info.counters[1] = 1;
}

bool Transfer::CheckFinish(std::int64_t offset, int length) const {
  if (offset < 0 || length < 0) return false;
  if (state_ == State::kFinished) return offset + length <= std::max<std::int64_t>(size_, 0);
  return done_.Covers(offset, offset + length);
}

int Transfer::GetBlockInfo(int* blocks, int max, int& count) const {
  std::int64_t size = std::max<std::int64_t>(size_, 0);
  std::int64_t total = (size + kBlockSize - 1) / kBlockSize;
  count = static_cast<int>(std::min<std::int64_t>(total, INT32_MAX));
  if (blocks) {
    for (int i = 0; i < max && i < count; ++i) {
      std::int64_t b = static_cast<std::int64_t>(i) * kBlockSize;
      // A finished block is negative, as the core's block maps read (0: not on disk yet).
      blocks[i] =
          (state_ == State::kFinished || done_.Covers(b, std::min(b + kBlockSize, size))) ? -1 : 0;
    }
  }
  return static_cast<int>(kBlockSize);
}

unsigned long Transfer::GetServerList(tagP2SServerItem* items, unsigned long max) const {
  if (!items || max == 0) return 1;
  tagP2SServerItem& item = items[0];
  platform::WString wide = platform::Utf8ToWide(url_);
  std::size_t n = std::min<std::size_t>(wide.size(), 2083);
  std::copy_n(wide.begin(), n, item.url);
  item.url[n] = 0;
  item.downloaded = received_;
  item.speed = static_cast<std::int32_t>(std::min<std::int64_t>(rate_, INT32_MAX));
  item.state = static_cast<std::int32_t>(requests_.size());
  return 1;
}

}  // namespace p2sdrv
