// Hands the notice poll's notices (the account service's thread) to the main window. The relay
// lives as long as the account service; the window attaches itself while it exists, so a notice
// that arrives while the window goes either reaches it whole or is dropped, never a window
// half destroyed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "client/web/account_service.h"

namespace tunehaul {

class NoticeRelay : public INoticeSink {
 public:
  using Deliver = std::function<void(std::unique_ptr<NoticeRecord>)>;

  // Any thread. Dropped while nothing is attached.
  void OnNotice(std::unique_ptr<NoticeRecord> notice) override;
  // `deliver` is called on the notice's thread, under the relay's lock: it should only queue.
  void Attach(Deliver deliver);
  // Once this returns, `deliver` is no longer being called.
  void Detach();

 private:
  std::mutex lock_;
  Deliver deliver_;  // guarded by lock_
};

}  // namespace tunehaul
