// The record of every request the server receives, one JSON object per line, so tests and people
// can see exactly what the client sent: method, target, path, query, headers, cookie and body.
// Fields: seq, listener, remote, method, target, path, query, headers, cookie, body.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace songlib {

struct LoggedRequest {
  std::string listener;  // "web" or "download"
  std::string remote;    // address:port of the peer
  std::string method;
  std::string target;  // request target as received (path and raw query)
  std::string path;    // decoded path
  std::string query;   // raw query text after "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class RequestLog {
 public:
  // `out` receives each line as it is logged (may be null); it is not closed here.
  explicit RequestLog(std::FILE* out) : out_(out) {}

  // Records a request and returns its sequence number, from 1.
  std::uint64_t Add(const LoggedRequest& request);

  // Every kept line (the newest kKeep), each ending in a line feed.
  std::string Lines() const;

  static constexpr std::size_t kKeep = 20000;

 private:
  mutable std::mutex lock_;
  std::FILE* out_;                // guarded by lock_
  std::deque<std::string> kept_;  // guarded by lock_
  std::uint64_t count_ = 0;       // guarded by lock_
};

}  // namespace songlib
