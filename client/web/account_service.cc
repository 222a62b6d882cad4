/*
 * Implements AccountService and the free helpers that build and read its server messages. Login
 * stores the credentials and form body under lock_, bumps loginGeneration_, marks the login
 * pending and starts the account thread once. That thread's RunLoginCheck copies its inputs under
 * the lock, sends without it, then relocks and drops the answer if the generation or state has
 * moved on. AuthorizeDownload runs on the caller's thread through its own client, serialised by
 * checkClientLock_. The notice thread polls the download server and hands new notices to the sink
 * under noticeSinkLock_. The destructor cancels sockets before joining, so a thread blocked in a
 * request can return.
 */
#include "client/web/account_service.h"

#include "client/web/json_reading.h"
#include "client/web/url.h"
#include "client/web/web_texts.h"

namespace tunehaul {

using platform::WString;
using platform::WStringView;

namespace {

bool StartsWith(WStringView text, WStringView prefix) {
  // substr clamps to the text's length, so a text shorter than a non-empty prefix compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

WString FromFifth(WStringView text) {
  // This skips the three-character level code and its one-character separator; a reply of four
  // characters or fewer gives an empty text.
  return text.size() > 4 ? WString(text.substr(4)) : WString();
}

// The server's refusal of a download in words.
std::string RefusalText(WStringView reply) {
  if (reply == web::kFileCheckFailedReply) {
    return "the song-library server refused the download: the file check failed (reply 1)";
  }
  if (reply == web::kUserCheckFailedReply) {
    return "the song-library server refused the download: the user check failed, the "
           "membership does not cover this song (reply 2)";
  }
  // Unknown replies are cut to 80 characters, and control characters become spaces so the reason
  // stays on one line.
  std::string shown = platform::WideToUtf8(reply.substr(0, 80));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return "the song-library server refused the download (reply \"" + shown + "\")";
}

}  // namespace

bool ApplyLoginReply(WStringView reply, UserInfo& info) {
  // Only the exact wrong-password reply fails. Every other reply, even an empty one, is a success,
  // and an unknown code falls through to the free level.
  if (reply == web::kWrongPasswordReply) return false;
  if (StartsWith(reply, web::kDiamondCode)) {
    info.levelName = web::kDiamondLevel;
    info.expiryDate = FromFifth(reply);
  } else if (StartsWith(reply, web::kGoldCode)) {
    info.levelName = web::kGoldLevel;
    info.expiryDate = FromFifth(reply);
  } else if (StartsWith(reply, web::kPointsCode)) {
    info.levelName = web::kPointsLevel;
    info.points = FromFifth(reply);
  } else {
    info.levelName = web::kFreeLevel;
  }
  return true;
}

std::optional<NoticeRecord> ParseNoticeReply(std::string_view body) {
  // The UTF-8 body is converted to wide text and then to ANSI for the parser, and member texts are
  // converted back from ANSI.
  const auto root = ParseJson(platform::WideToAnsi(platform::Utf8ToWide(body)));
  if (!root) return std::nullopt;
  const auto urlAddr = MemberText(*root, web::kJsonUrlAddr);
  const auto time = MemberText(*root, web::kJsonTime);
  // urladdr must be present and non-empty and time must be present; urlType is optional and stays
  // 0.
  if (!urlAddr || urlAddr->empty() || !time) return std::nullopt;
  NoticeRecord notice;
  notice.urlAddr = platform::AnsiToWide(*urlAddr);
  notice.time = platform::WideAtol(platform::AnsiToWide(*time));
  if (const auto urlType = MemberText(*root, web::kJsonUrlType)) {
    notice.urlType = platform::WideAtol(platform::AnsiToWide(*urlType));
  }
  return notice;
}

std::string BuildDownloadReport(WStringView activeDownloads) {
  WString doubled;
  for (char16_t c : activeDownloads) {
    doubled.push_back(c);
    // A list holding a\b is sent as a\\b inside the braces.
    if (c == u'\\') doubled.push_back(c);
  }
  return "{[" + platform::WideToUtf8(doubled) + "]}";
}

std::string BuildCheckBody(const std::string& userName, const std::string& password,
                           WStringView size, WStringView downfile) {
  WString ampEscaped;
  for (char16_t c : downfile) {
    if (c == u'&') {
      // An ampersand inside the path would start a new form field, so rock&roll is sent as
      // rock%26roll before the remaining escaping.
      ampEscaped += u"%26";
    } else {
      ampEscaped.push_back(c);
    }
  }
  // The user name and password are inserted as stored, with no escaping here.
  return "uid=" + userName + "&pwd=" + password + "&size=" + platform::WideToAnsi(size) +
         "&downfile=" + EscapeNonAscii(ampEscaped);
}

AccountService::AccountService(AccountServiceConfig config) : config_(std::move(config)) {
  // The sink is copied out of the config so that SetNoticeSink can replace it under its own lock.
  noticeSink_ = config_.noticeSink;
  // Both cookie clients share cancel_, so the destructor's Cancel ends a request on either of
  // them.
  loginClient_.SetCancel(&cancel_);
  checkClient_.SetCancel(&cancel_);
  // The notice thread runs from construction; the account thread waits for the first Login.
  noticeThread_.Start([this](const platform::ManualResetEvent& stop) { NoticeLoop(stop); });
}

AccountService::~AccountService() {
  cancel_.Cancel();
  accountThread_.Stop();
  noticeThread_.Stop();
}

void AccountService::Login(const std::string& userName, const std::string& password) {
  std::lock_guard lock(lock_);
  // While a login is pending, the new credentials are ignored, but the thread check below still
  // runs.
  if (state_.load() != LoginPending) {
    userName_ = userName;
    password_ = password;
    loginBody_ = "uid=" + userName + "&pwd=" + password;
    // Bumping the generation makes any check still in flight for earlier credentials stale when it
    // returns.
    ++loginGeneration_;
    loginProblem_ = LoginProblem::kNone;
    loginProblemText_.clear();
    state_.store(LoginPending);
  }
  if (!accountThread_.Running()) {
    accountThread_.Start([this](const platform::ManualResetEvent& stop) { AccountLoop(stop); });
  }
}

void AccountService::Logout() {
  std::lock_guard lock(lock_);
  // Bumping the generation here discards any check already under way, so it cannot log the user
  // back in.
  ++loginGeneration_;
  state_.store(LoggedOut);
  userInfo_ = UserInfo{};
}

LoginProblem AccountService::LastLoginProblem() const {
  std::lock_guard lock(lock_);
  return loginProblem_;
}

std::string AccountService::LastLoginProblemText() const {
  std::lock_guard lock(lock_);
  return loginProblemText_;
}

UserInfo AccountService::GetUserInfo() const {
  std::lock_guard lock(lock_);
  return userInfo_;
}

bool AccountService::IsPaidMember() const {
  std::lock_guard lock(lock_);
  const WString& level = userInfo_.levelName;
  // The free level and the empty level of a never-logged-in user are not paid.
  return level == web::kDiamondLevel || level == web::kGoldLevel || level == web::kPointsLevel;
}

void AccountService::SetActiveDownloads(WStringView text) {
  std::lock_guard lock(lock_);
  activeDownloads_ = WString(text);
}

std::string AccountService::HeaderBlock() const {
  return std::string(web::kAcceptHeader) + web::kRequestedWithHeader + web::kRefererPrefix +
         platform::WideToUtf8(config_.webServer) + web::kHelpPath + "\r\n" + web::kTrailingHeaders;
}

void AccountService::AccountLoop(const platform::ManualResetEvent& stop) {
  // The counter counts passes since the thread started, not since login. With the default 200 ms
  // pass, re-checks come every 60 s, reports every 10 s and speed polls every 20 s, and the first
  // re-check after a login comes at the next multiple of 300.
  std::uint64_t counter = 0;
  while (!stop.IsSet()) {
    ++counter;
    const int state = state_.load();
    if (state == LoginPending) {
      RunLoginCheck(CheckKind::kLogin);
    } else if (state == LoggedIn) {
      // 300 is a multiple of 50, so a re-check and a report can run in the same pass.
      if (counter % kRecheckPasses == 0) RunLoginCheck(CheckKind::kRecheck);
      if (counter % kReportPasses == 0) PostDownloadReport();
    }
    if (counter % kSpeedPasses == 0) RunSpeedPoll();
    // The wait ends early once stop is set, so the loop exits without sleeping out the interval.
    stop.Wait(config_.passInterval);
  }
}

void AccountService::RunLoginCheck(CheckKind kind) {
  std::string body;
  std::string userName;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(lock_);
    body = loginBody_;
    userName = userName_;
    generation = loginGeneration_;
  }
  RequestOptions options;
  options.method = "POST";
  options.timeoutMs = web::kAccountTimeoutMs;
  options.contentType = web::kFormContentType;
  options.body = body;
  options.extraHeaders = HeaderBlock();
  // A reply with a status other than 200 counts as no answer, and the failure text below describes
  // it.
  const bool fetched =
      loginClient_.FetchWithCookie(config_.webServer + web::kCheckUserPath, options) &&
      loginClient_.Status() == 200;
  const WString reply = fetched ? platform::Utf8ToWide(loginClient_.Body()) : WString();
  const std::string failure = fetched ? std::string() : loginClient_.FailureText();

  std::lock_guard lock(lock_);
  // A logout or a new login while the check was under way makes its answer stale.
  if (generation != loginGeneration_) return;
  // A login check applies only while the login is still pending, and a re-check only while the
  // user is still logged in.
  const int expected = kind == CheckKind::kLogin ? LoginPending : LoggedIn;
  if (state_.load() != expected) return;
  bool ok = false;
  if (fetched) {
    ok = ApplyLoginReply(reply, userInfo_);
    userInfo_.userName = platform::AnsiToWide(userName);
  }
  // A re-check can refresh the level and dates, but never the state or the problem fields, so a
  // refused or unanswered re-check leaves the user logged in.
  if (kind != CheckKind::kLogin) return;
  if (ok) {
    loginProblem_ = LoginProblem::kNone;
    loginProblemText_.clear();
  } else if (fetched) {
    loginProblem_ = LoginProblem::kRefused;
    loginProblemText_ = "the server refused the user name or password";
  } else {
    loginProblem_ = LoginProblem::kUnreachable;
    loginProblemText_ = "the song-library server did not answer the login: " + failure;
  }
  state_.store(ok ? LoggedIn : LoginFailed);
}

bool AccountService::CheckDownload(WStringView downfile, WStringView size) {
  return AuthorizeDownload(downfile, size).verdict == DownloadVerdict::kGranted;
}

DownloadCheck AccountService::AuthorizeDownload(WStringView downfile, WStringView size) {
  if (downfile.empty()) {
    return {DownloadVerdict::kRefused,
            "the song has no catalogue path, so the server cannot authorize its download"};
  }
  // The state is read without the lock; the stored reason is added only after a failed login.
  if (const int state = state_.load(); state != LoggedIn) {
    std::string reason = "not logged in";
    if (state == LoginFailed) {
      std::lock_guard lock(lock_);
      if (!loginProblemText_.empty()) reason += " (the login failed: " + loginProblemText_ + ")";
    }
    return {DownloadVerdict::kRefused, reason};
  }
  std::string body;
  {
    std::lock_guard lock(lock_);
    // The credentials are copied under lock_, and the request is sent after the lock is released.
    body = BuildCheckBody(userName_, password_, size, downfile);
  }
  RequestOptions options;
  options.method = "POST";
  options.timeoutMs = web::kAccountTimeoutMs;
  options.contentType = web::kFormContentType;
  options.body = std::move(body);
  options.extraHeaders = HeaderBlock();
  // The lock is held across the request and the reads of status and body, so a second caller waits
  // for the whole exchange.
  std::lock_guard clientLock(checkClientLock_);
  const bool fetched =
      checkClient_.FetchWithCookie(config_.webServer + web::kCheckFilePath, options);
  const int status = checkClient_.Status();
  const bool answered = checkClient_.LastReadResult() == ReadResult::kOk;
  // If no reply was read, the result is kUnreachable ("cannot be reached"). A read reply with
  // status 503 is kUnreachable ("cannot check"), and one with 404 is kRefused with "(HTTP 404)".
  // Only a fetched 200 reaches the reply comparison.
  if (!fetched && (!answered || status >= 500)) {
    // No verdict: the server was not reached, was too slow, or failed itself.
    if (answered) {
      return {DownloadVerdict::kUnreachable,
              "the song-library server cannot check downloads now (" + checkClient_.FailureText() +
                  ")"};
    }
    return {DownloadVerdict::kUnreachable,
            "the song-library server cannot be reached (" + checkClient_.FailureText() + ")"};
  }
  if (!fetched || status != 200) {
    return {DownloadVerdict::kRefused, "the song-library server refused the download check (HTTP " +
                                           std::to_string(status) + ")"};
  }
  const WString reply = platform::Utf8ToWide(checkClient_.Body());
  // Any other body of a 200 reply, including an empty one, is a refusal.
  if (reply == web::kDownloadAuthorized) return {DownloadVerdict::kGranted, {}};
  return {DownloadVerdict::kRefused, RefusalText(reply)};
}

void AccountService::PostDownloadReport() {
  std::string body;
  std::string userName;
  {
    std::lock_guard lock(lock_);
    // The report body is built from the latest list given by SetActiveDownloads.
    body = BuildDownloadReport(activeDownloads_);
    userName = userName_;
  }
  RequestOptions options;
  options.method = "POST";
  options.timeoutMs = web::kDownloadServerTimeoutMs;
  options.contentType = web::kReportContentType;
  options.body = std::move(body);
  options.extraHeaders = HeaderBlock();
  // Each report uses a fresh client without the login cookie, sharing cancel_ so the destructor
  // can end it.
  CHttpClient client;
  client.SetCancel(&cancel_);
  // The reply is read and ignored; a failure waits for the next report.
  (void)client.Fetch(
      config_.downloadServer + web::kReportPathPrefix + platform::AnsiToWide(userName), &options);
}

void AccountService::RunSpeedPoll() {
  RequestOptions options;
  options.timeoutMs = web::kDownloadServerTimeoutMs;
  CHttpClient client;
  client.SetCancel(&cancel_);
  if (!client.Fetch(config_.downloadServer + web::kSpeedPath, &options) || client.Status() != 200) {
    return;
  }
  const std::int32_t speed = platform::WideAtol(platform::Utf8ToWide(client.Body()));
  // A zero, negative or unparsable reply keeps the previous speed.
  if (speed > 0) maxDownloadSpeed_.store(speed);
}

void AccountService::NoticeLoop(const platform::ManualResetEvent& stop) {
  // Starting at 250 puts the first poll at the 300th count, 50 passes in, which is 10 s at the
  // default interval. The reset to 0 then spaces later polls 300 passes apart.
  std::uint64_t counter = kNoticeFirstCounter;
  while (!stop.IsSet()) {
    ++counter;
    if (counter % kNoticePasses == 0) {
      RunNoticePoll();
      counter = 0;
    }
    stop.Wait(config_.noticePassInterval);
  }
}

void AccountService::RunNoticePoll() {
  RequestOptions options;
  options.timeoutMs = web::kDownloadServerTimeoutMs;
  CHttpClient client;
  client.SetCancel(&cancel_);
  if (!client.Fetch(config_.downloadServer + web::kNoticePath, &options) ||
      client.Status() != 200) {
    return;
  }
  auto notice = ParseNoticeReply(client.Body());
  if (!notice) return;
  // Without a stored-time function the stored time counts as 0, so a notice whose time is 0 is not
  // delivered.
  const std::int32_t stored = config_.storedNoticeTime ? config_.storedNoticeTime() : 0;
  std::lock_guard calling(noticeSinkLock_);
  // A notice whose time equals the stored one is skipped; nothing here changes the stored time.
  if (notice->time != stored && noticeSink_ != nullptr) {
    noticeSink_->OnNotice(std::make_unique<NoticeRecord>(std::move(*notice)));
  }
}

void AccountService::SetNoticeSink(INoticeSink* sink) {
  std::lock_guard calling(noticeSinkLock_);
  // Because the lock is the one held around delivery, the old sink gets no further call once this
  // returns.
  noticeSink_ = sink;
}

}  // namespace tunehaul
