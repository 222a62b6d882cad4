// The HTTP side of the reference server: one or two listeners (the web server role and the
// download server role), the request log, the fault rules, and the /_control/ endpoints through
// which tests change faults, the notice and the speed while it runs, or take the whole server
// away for a while (an outage: both ports refuse connections, as while a server is redeployed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/result.h"
#include "tools/songlib-server/faults.h"
#include "tools/songlib-server/options.h"
#include "tools/songlib-server/request_log.h"
#include "tools/songlib-server/song_library.h"

namespace songlib {

class SongLibServer {
 public:
  SongLibServer(ServerOptions options, RequestLog& log);
  ~SongLibServer();
  SongLibServer(const SongLibServer&) = delete;
  SongLibServer& operator=(const SongLibServer&) = delete;

  // Binds the listeners, attaches the catalogue's links to the download address and starts
  // serving on threads of its own.
  platform::Status Start();
  // Ends an outage under way, stops the listeners, closes the connections they accepted and
  // joins their threads; idempotent.
  void Stop();

  const std::string& webBase() const { return webBase_; }
  const std::string& downloadBase() const { return downloadBase_; }
  // The deployment file that points the client at this server.
  std::string DeploymentText() const;

 private:
  void Install(httplib::Server& server, const std::string& listener);
  void Handle(const httplib::Request& request, httplib::Response& response,
              const std::string& listener);
  void Control(const httplib::Request& request, httplib::Response& response);
  // Starts the listen loops on the bound listeners and waits until both accept.
  platform::Status Listen();
  // Stops both listeners, closes every connection they accepted (replies under way end early)
  // and joins the listen threads.
  void CutOff();
  // Starts the outage thread unless the server is stopping; called once the reply that
  // announced the outage has been sent.
  void BeginOutage(std::chrono::seconds length);
  // The outage thread: cut off, wait `length` (or until Stop), bind the same ports again and
  // listen.
  void RunOutage(std::chrono::seconds length);

  ServerOptions options_;
  RequestLog& log_;
  SongLibrary library_;
  FaultTable faults_;
  // Set while the listeners are cut off (for good once stopping): delays, slow bodies and song
  // files under way end early.
  std::atomic<bool> cutOff_{false};
  httplib::Server web_;
  std::unique_ptr<httplib::Server> download_;  // null when the web listener serves both roles
  // The listen threads: started by Start, restarted by the outage thread, and joined by CutOff
  // on the outage thread or in Stop after the outage thread has ended.
  std::thread webThread_;
  std::thread downloadThread_;
  int webPort_ = 0;
  int downloadPort_ = 0;  // 0 without a download listener
  std::string webBase_;
  std::string downloadBase_;

  std::mutex outageLock_;
  std::condition_variable outageWake_;  // Stop wakes the outage thread's wait
  bool stopping_ = false;               // guarded by outageLock_
  bool outageUnderWay_ = false;         // guarded by outageLock_: announced or running
  std::thread outageThread_;            // guarded by outageLock_
};

}  // namespace songlib
