// The HTTP side of the reference server: one or two listeners (the web server role and the
// download server role), the request log, the fault rules, and the /_control/ endpoints through
// which tests change faults, the notice and the speed while it runs.
#pragma once

#include <atomic>
#include <memory>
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
  // Stops the listeners and joins their threads; idempotent.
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

  ServerOptions options_;
  RequestLog& log_;
  SongLibrary library_;
  FaultTable faults_;
  std::atomic<bool> stopping_{false};
  httplib::Server web_;
  std::unique_ptr<httplib::Server> download_;  // null when the web listener serves both roles
  std::thread webThread_;
  std::thread downloadThread_;
  std::string webBase_;
  std::string downloadBase_;
};

}  // namespace songlib
