// The song library's side of every exchange the client makes: login and download checks, the
// catalogue search, the update notice, the notice and speed polls, the download report, usage
// events, the help and register pages and the song files. Independent of the HTTP server, which
// hands each request in as a RequestView and sends the Reply back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/songlib-server/accounts.h"
#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/constants.h"
#include "tools/songlib-server/faults.h"
#include "tools/songlib-server/json_text.h"

namespace songlib {

struct RequestView {
  std::string method;
  std::string path;   // decoded
  std::string query;  // raw, after "?"
  std::string body;
  std::string cookie;  // the Cookie header, as sent
};

struct Reply {
  int status = 200;
  std::string contentType = std::string(kTextType);
  std::string body;
  const Song* song = nullptr;  // when set, the reply is this song's file instead of `body`
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the download report and usage events delivered, kept for the control endpoint.
struct Delivery {
  std::string what;  // "report" or "usage"
  std::string user;  // report: the user in the query; usage: the action
  std::string text;  // report: the body; usage: the path
};

class SongLibrary {
 public:
  // `webBase` is the address of the web role ("http://127.0.0.1:8080"); song links point at
  // `downloadBase`. The catalogue's links are attached here; fails when enciphering fails.
  SongLibrary(std::uint64_t seed, int songCount, std::uint64_t sizeScale);
  [[nodiscard]] bool SetAddresses(const std::string& webBase, const std::string& downloadBase);

  Reply Handle(const RequestView& request, JsonFault jsonFault);

  void SetSpeed(std::string speed);
  // Replaces the fields given (non-empty).
  void SetNotice(const NoticeInfo& notice);
  NoticeInfo Notice() const;

  std::vector<Delivery> Deliveries() const;

  const Catalog& catalog() const { return catalog_; }
  Accounts& accounts() { return accounts_; }

 private:
  Reply CheckUser(const RequestView& request);
  Reply CheckFile(const RequestView& request);
  Reply Search(const RequestView& request, JsonFault jsonFault) const;
  Reply Report(const RequestView& request);
  Reply Usage(const RequestView& request);
  Reply Register(const RequestView& request);
  Reply SongFile(const RequestView& request) const;
  // A session cookie for `user`, unless the request already carries one of that user's.
  void AttachSession(const RequestView& request, const std::string& user, Reply& reply);

  Catalog catalog_;  // links fixed by SetAddresses before serving, read-only afterwards
  Accounts accounts_;
  mutable std::mutex lock_;
  std::string speed_ = "0";           // guarded by lock_
  NoticeInfo notice_;                 // guarded by lock_
  std::vector<Delivery> deliveries_;  // guarded by lock_
};

}  // namespace songlib
