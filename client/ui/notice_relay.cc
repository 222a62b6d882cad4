/*
 * Every member takes the one mutex, so Detach cannot return while OnNotice is still inside
 * deliver_; a null notice is dropped.
 */
#include "client/ui/notice_relay.h"

namespace tunehaul {

void NoticeRelay::OnNotice(std::unique_ptr<NoticeRecord> notice) {
  std::lock_guard guard(lock_);
  if (deliver_ && notice) deliver_(std::move(notice));
}

void NoticeRelay::Attach(Deliver deliver) {
  std::lock_guard guard(lock_);
  deliver_ = std::move(deliver);
}

void NoticeRelay::Detach() {
  std::lock_guard guard(lock_);
  deliver_ = nullptr;
}

}  // namespace tunehaul
