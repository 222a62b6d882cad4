// Who may download a paid song: a logged-in paying member (diamond, gold or points). Free songs
// are open to everyone; the download check on the server has the last word for both. The
// result list, the batch download and tunehaul-cli all ask here.
#pragma once

#include "client/web/account_service.h"
#include "client/web/song_record.h"

namespace tunehaul {

enum class PaidContentVerdict {
  kAllowed,
  kNeedsLogin,  // a paid song and no one logged in: "收费内容，请登录后下载。"
  kNeedsUpgrade,  // a paid song and a member who does not pay: "收费内容，请升级为付费用户后下载。"
};

PaidContentVerdict CheckPaidContent(bool isFree, LoginState state, bool paidMember);
// The same for one song and the account as it is now.
PaidContentVerdict CheckPaidContent(const SongRecord& song, const AccountService& account);

// The message for a refusal (web_texts.h); empty for kAllowed.
platform::WStringView PaidContentMessage(PaidContentVerdict verdict);

}  // namespace tunehaul
