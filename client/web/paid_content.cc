/*
 * Decides whether a song may be downloaded, from whether it is free, the login state and paid
 * membership, and maps a refusal to its message text. The song-and-account overload queries the
 * account only for a paid song.
 */
#include "client/web/paid_content.h"

#include "client/web/web_texts.h"

namespace tunehaul {

PaidContentVerdict CheckPaidContent(bool isFree, LoginState state, bool paidMember) {
  if (isFree) return PaidContentVerdict::kAllowed;
  if (state != LoggedIn) return PaidContentVerdict::kNeedsLogin;
  return paidMember ? PaidContentVerdict::kAllowed : PaidContentVerdict::kNeedsUpgrade;
}

PaidContentVerdict CheckPaidContent(const SongRecord& song, const AccountService& account) {
  // A free song asks nothing of the account.
  if (song.isFree) return PaidContentVerdict::kAllowed;
  return CheckPaidContent(false, account.State(), account.IsPaidMember());
}

platform::WStringView PaidContentMessage(PaidContentVerdict verdict) {
  switch (verdict) {
    case PaidContentVerdict::kNeedsLogin:
      return web::kPaidNeedsLoginText;
    case PaidContentVerdict::kNeedsUpgrade:
      return web::kPaidNeedsUpgradeText;
    case PaidContentVerdict::kAllowed:
      break;
  }
  // kAllowed, or any value outside the enumerators, falls through to an empty view.
  return {};
}

}  // namespace tunehaul
