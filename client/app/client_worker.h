// The client's background worker: once a second it sends the queued usage reports, and once per
// worker (one per process) it asks the search site for the update notice and hands the text to
// the window. It owns its thread: started by the constructor, stopped and joined by Stop or the
// destructor, before the window and the reporter it uses go.
#pragma once

#include <chrono>
#include <functional>

#include "client/web/search_service.h"
#include "client/web/usage_stats.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace tunehaul {

struct ClientWorkerHost {
  UsageStats& stats;
  // The search site ("http://host[:port]"), read when the notice is asked for.
  std::function<platform::WString()> searchSite;
  // Receives the update notice's text on the worker's thread; the receiver hands it to its own
  // thread (the main window posts it). May be empty.
  std::function<void(platform::WString)> showUpdateNotice;
  std::chrono::milliseconds period{1000};
};

class ClientWorker {
 public:
  explicit ClientWorker(ClientWorkerHost host);
  ~ClientWorker();
  ClientWorker(const ClientWorker&) = delete;
  ClientWorker& operator=(const ClientWorker&) = delete;

  // Ends the pass under way (a request being made finishes first) and joins the thread.
  void Stop();

 private:
  void Run(const platform::ManualResetEvent& stop);

  ClientWorkerHost host_;
  UpdateNoticeOnce notice_;  // asked once, whatever the answer
  platform::OwnedThread thread_;  // last: stopped before the fields above go
};

}  // namespace tunehaul
