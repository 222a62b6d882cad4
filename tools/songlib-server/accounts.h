// Member accounts of the song library: the login check, the download check with its paid-content
// rules, registration, and the session cookies the account exchanges hand out.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace songlib {

struct Song;

enum class Level { kDiamond, kGold, kPoints, kFree };

struct Account {
  std::string user;  // UTF-8, as the client sends it
  std::string password;
  Level level = Level::kFree;
  std::string expiry;  // diamond and gold members
  int points = 0;      // points members
};

class Accounts {
 public:
  // Starts with the demo accounts (see DemoAccounts).
  Accounts();

  // The login check reply: "400" for an unknown user or a wrong password, otherwise the level
  // code, and for the paid levels "|" and the expiry date or the points balance.
  std::string LoginReply(std::string_view user, std::string_view password) const;

  // The download check reply: "2" when the user check fails (unknown user, wrong password, a paid
  // song for a free member, a points member without points), "1" when the file check fails (no
  // such song, or a size that is not the catalogue's), "0" when authorized. An authorized paid
  // song costs a points member one point.
  std::string CheckDownload(std::string_view user, std::string_view password, const Song* song,
                            std::string_view sizeText);

  // Adds a free member. False when the name is taken or either text is empty.
  bool Register(std::string_view user, std::string_view password);

  // A new session for `user`; returns its identifier.
  std::string OpenSession(std::string_view user);
  // The user of a session, if the identifier is known.
  std::optional<std::string> SessionUser(std::string_view sessionId) const;

  std::optional<Account> Find(std::string_view user) const;

  static const std::map<std::string, Account, std::less<>>& DemoAccounts();

 private:
  mutable std::mutex lock_;
  std::map<std::string, Account, std::less<>> accounts_;      // guarded by lock_
  std::map<std::string, std::string, std::less<>> sessions_;  // id -> user, guarded by lock_
  unsigned long long sessionCounter_ = 0;                     // guarded by lock_
};

}  // namespace songlib
