// The account service: logs the user in to the song-library web server, keeps the membership
// level with its expiry date or points, re-checks the login about once a minute, authorizes
// downloads, and runs the background exchanges with the download server (download report,
// speed poll, notice poll).
//
// Threads: the account thread (started by the first Login) makes a pass every passInterval:
// login check while a login is pending; while logged in a re-check every 300 passes and the
// download report every 50; the speed poll every 100 passes in any state. The notice thread
// (started by the constructor) polls for a notice every 300 passes, the first after 50. The
// download check runs on its caller's thread. No network request is made under the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/web/download_check.h"
#include "client/web/http_client.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace tunehaul {

enum LoginState : int { LoggedOut = 0, LoginPending = 1, LoggedIn = 2, LoginFailed = 3 };

// Why the last login failed.
enum class LoginProblem {
  kNone,
  kRefused,      // the server said the user name or password is wrong
  kUnreachable,  // no answer: the server could not be reached, was too slow, or failed
};

struct UserInfo {
  platform::WString userName;
  platform::WString points;      // remaining points of a points member
  platform::WString expiryDate;  // of a gold or diamond member
  platform::WString levelName;   // one of the four level names; empty before any login
};

// A notice the download server asks the client to show.
struct NoticeRecord {
  platform::WString urlAddr;  // never empty
  int time = 0;               // version stamp of the notice
  int urlType = 0;            // kind of notice; 0 when the reply names none
};

// Receives notices on the notice thread; the main window hands each to its UI thread (as the
// posted notice message) and owns it from then on.
class INoticeSink {
 public:
  virtual ~INoticeSink() = default;
  virtual void OnNotice(std::unique_ptr<NoticeRecord> notice) = 0;
};

struct AccountServiceConfig {
  platform::WString webServer;       // "http://host[:port]" of the song-library web server
  platform::WString downloadServer;  // "http://host:8034" of the download server
  // The notice time kept in the settings; a notice with the same time is not shown again.
  std::function<std::int32_t()> storedNoticeTime;
  INoticeSink* noticeSink = nullptr;  // may also be set later with SetNoticeSink
  std::chrono::milliseconds passInterval{200};
  std::chrono::milliseconds noticePassInterval{200};
};

class AccountService {
 public:
  // Pass counts of the background exchanges.
  static constexpr std::uint64_t kRecheckPasses = 300;
  static constexpr std::uint64_t kReportPasses = 50;
  static constexpr std::uint64_t kSpeedPasses = 100;
  static constexpr std::uint64_t kNoticePasses = 300;
  static constexpr std::uint64_t kNoticeFirstCounter = 250;

  explicit AccountService(AccountServiceConfig config);
  // Ends the requests under way, then stops and joins both threads.
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Asks for a login with these credentials (UTF-8) unless one is already pending; the result
  // arrives through State().
  void Login(const std::string& userName, const std::string& password);
  // Logged out at once; the cookie, the stored credentials and the connection are kept.
  void Logout();
  LoginState State() const { return static_cast<LoginState>(state_.load()); }
  UserInfo GetUserInfo() const;
  bool IsPaidMember() const;

  // Why the last login ended in LoginFailed, and in words (UTF-8); kNone and empty otherwise.
  LoginProblem LastLoginProblem() const;
  std::string LastLoginProblemText() const;

  // Asks the web server whether the logged-in user may download this catalogue file (its
  // "filepath") of this size (decimal bytes). Nothing is sent before a login or for an empty
  // path (both refused). Granted only for the reply "0"; any other reply is a refusal; no
  // reply, or a server error (5xx), is kUnreachable: the server refused nothing.
  DownloadCheck AuthorizeDownload(platform::WStringView downfile, platform::WStringView size);
  // AuthorizeDownload reduced to granted or not.
  bool CheckDownload(platform::WStringView downfile, platform::WStringView size);
  // The list of running downloads for the download report, built by the download scheduler.
  void SetActiveDownloads(platform::WStringView text);
  // Last positive maximum speed from the speed poll, bytes per second; 0 until then.
  int MaxDownloadSpeed() const { return maxDownloadSpeed_.load(); }

  // Waits for a notice being handed to the old sink: once this returns, it is not called again.
  // Not to be called from the sink's OnNotice.
  void SetNoticeSink(INoticeSink* sink);

 private:
  enum class CheckKind { kLogin, kRecheck };

  void AccountLoop(const platform::ManualResetEvent& stop);
  void NoticeLoop(const platform::ManualResetEvent& stop);
  void RunLoginCheck(CheckKind kind);
  void PostDownloadReport();
  void RunSpeedPoll();
  void RunNoticePoll();
  std::string HeaderBlock() const;

  const AccountServiceConfig config_;
  std::atomic<int> maxDownloadSpeed_{0};
  std::atomic<int> state_{LoggedOut};
  // Held while the sink is called and while it is replaced.
  std::mutex noticeSinkLock_;
  INoticeSink* noticeSink_ = nullptr;  // guarded by noticeSinkLock_

  platform::SocketCancel cancel_;  // set by the destructor: ends every request under way

  mutable std::mutex lock_;  // guards the fields below up to the clients
  platform::WString activeDownloads_;
  std::string loginBody_;
  std::string userName_;
  std::string password_;
  UserInfo userInfo_;
  std::uint64_t loginGeneration_ = 0;  // changes with every new login and logout
  LoginProblem loginProblem_ = LoginProblem::kNone;
  std::string loginProblemText_;

  CCookieEnabledHttpClient loginClient_;  // account thread only
  std::mutex checkClientLock_;            // keeps two download checks from sharing checkClient_
  CCookieEnabledHttpClient checkClient_;

  // Declared last: stopped before anything above goes away.
  platform::OwnedThread accountThread_;
  platform::OwnedThread noticeThread_;
};

// What a login reply (plain text) makes of the user's details: false for exactly "400" (a
// wrong name or password, details left as they were), true otherwise. The level code is the
// first three characters; the date or points follow a one-character separator.
bool ApplyLoginReply(platform::WStringView reply, UserInfo& info);

// The notice of a notice-poll reply, or nullopt when it lacks "urladdr" or "time", or
// "urladdr" is empty.
std::optional<NoticeRecord> ParseNoticeReply(std::string_view body);

// The body of the download report: "{[" + the list with every backslash doubled + "]}".
std::string BuildDownloadReport(platform::WStringView activeDownloads);

// The form body of the download check.
std::string BuildCheckBody(const std::string& userName, const std::string& password,
                           platform::WStringView size, platform::WStringView downfile);

}  // namespace tunehaul
