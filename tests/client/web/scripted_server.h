// A tiny HTTP server on a free loopback port for the web client's tests: it records every
// request and answers with exactly the bytes the test scripts for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace testsupport {

struct RecordedRequest {
  std::string head;         // request line and header lines, with the closing empty line
  std::string requestLine;  // without CR LF
  std::string body;
  int connection = 0;  // which accepted connection (from 1) carried it
  // The value of a header (name compared without regard to case), or empty text.
  std::string Header(const std::string& name) const;
  // The request target of the request line ("/path?query").
  std::string Target() const;
};

struct ScriptedReply {
  std::string bytes;  // sent as they stand
  bool close = true;  // close the connection after the reply (else read the next request)
  int delayMs = 0;    // wait before sending
  int holdMs = 0;     // with close: keep the connection open this long after sending
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return listener_.Port(); }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  std::u16string WideBaseUrl() const;
  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  int Connections() const { return connections_.load(); }

  // A complete reply with a Content-Length body.
  static std::string Reply(int status, const std::string& body,
                           const std::string& extraHeaders = "");

 private:
  void AcceptLoop();
  void Serve(platform::TcpSocket socket, int connection);
  bool Sleep(int ms) const;  // false when the server stops meanwhile

  Handler handler_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
  std::vector<std::thread> workers_;       // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace testsupport
