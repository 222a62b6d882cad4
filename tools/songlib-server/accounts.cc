/*
 * Keeps user accounts and login sessions in maps guarded by one mutex. Each Accounts starts from a
 * copy of a fixed demo list, so points spent or users registered in one instance stay there.
 * LoginReply and CheckDownload both check the password first; CheckDownload holds the lock while
 * it deducts points, so a check and its charge happen together. OpenSession hands out ids that
 * SessionUser maps back to the user name.
 */
#include "tools/songlib-server/accounts.h"

#include <chrono>
#include <cstdio>

#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/constants.h"
#include "tools/songlib-server/song_bytes.h"

namespace songlib {

const std::map<std::string, Account, std::less<>>& Accounts::DemoAccounts() {
  // Built once on first call; std::less<> lets find take a string_view without making a
  // std::string.
  static const std::map<std::string, Account, std::less<>> kDemo = [] {
    std::map<std::string, Account, std::less<>> demo;
    const auto add = [&](Account account) { demo.emplace(account.user, std::move(account)); };
    add({"diamond", "diamond123", Level::kDiamond, "2030-12-31", 0});
    add({"gold", "gold123", Level::kGold, "2029-06-30", 0});
    add({"points", "points123", Level::kPoints, "", 5});
    add({"free", "free123", Level::kFree, "", 0});
    add({"歌迷", "gemi2026", Level::kDiamond, "2028-01-01", 0});
    return demo;
  }();
  return kDemo;
}

Accounts::Accounts() : accounts_(DemoAccounts()) {}

std::optional<Account> Accounts::Find(std::string_view user) const {
  std::lock_guard guard(lock_);
  const auto it = accounts_.find(user);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

std::string Accounts::LoginReply(std::string_view user, std::string_view password) const {
  const std::optional<Account> account = Find(user);
  // An unknown user and a wrong password get the same reply.
  if (!account || account->password != password) return std::string(kLoginWrong);
  const std::string separator(1, kLoginSeparator);
  switch (account->level) {
    case Level::kDiamond:
      return std::string(kLevelDiamond) + separator + account->expiry;
    case Level::kGold:
      return std::string(kLevelGold) + separator + account->expiry;
    case Level::kPoints:
      // For the demo user "points" this is kLevelPoints, the separator and "5"; a free account
      // gets kLevelFree alone, with no separator.
      return std::string(kLevelPoints) + separator + std::to_string(account->points);
    case Level::kFree:
      break;
  }
  return std::string(kLevelFree);
}

std::string Accounts::CheckDownload(std::string_view user, std::string_view password,
                                    const Song* song, std::string_view sizeText) {
  std::lock_guard guard(lock_);
  const auto it = accounts_.find(user);
  if (it == accounts_.end() || it->second.password != password) {
    return std::string(kCheckUserFailed);
  }
  // The size must match the decimal text exactly: for a 4096-byte song "4096" passes and "04096"
  // fails.
  if (song == nullptr || sizeText != std::to_string(song->fileSize)) {
    return std::string(kCheckFileFailed);
  }
  if (!song->paid) return std::string(kCheckAuthorized);
  Account& account = it->second;
  switch (account.level) {
    case Level::kDiamond:
    case Level::kGold:
      return std::string(kCheckAuthorized);
    case Level::kPoints:
      // Each approved paid check charges again, so repeating a check for one song spends points
      // twice.
      if (account.points < kPointsPerPaidSong) return std::string(kCheckUserFailed);
      account.points -= kPointsPerPaidSong;
      return std::string(kCheckAuthorized);
    case Level::kFree:
      break;
  }
  return std::string(kCheckUserFailed);
}

bool Accounts::Register(std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) return false;
  std::lock_guard guard(lock_);
  // An existing name is refused, not overwritten; new users start at the free level with no expiry
  // and no points.
  if (accounts_.count(user) != 0) return false;
  accounts_.emplace(std::string(user),
                    Account{std::string(user), std::string(password), Level::kFree, "", 0});
  return true;
}

std::string Accounts::OpenSession(std::string_view user) {
  std::lock_guard guard(lock_);
  // Unguessable enough for a demo: the clock and a counter, mixed.
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long serial = ++sessionCounter_;
  char id[40];
  // Sixteen hex digits of mixed clock and serial, then the serial in at least eight; the counter
  // rises under the lock, so two calls in one clock tick still differ.
  std::snprintf(id, sizeof id, "%016llx%08llx",
                static_cast<unsigned long long>(Mix64(now ^ (serial << 20))), serial);
  sessions_.emplace(id, std::string(user));
  return id;
}

std::optional<std::string> Accounts::SessionUser(std::string_view sessionId) const {
  std::lock_guard guard(lock_);
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

}  // namespace songlib
