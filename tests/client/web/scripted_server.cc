/*
 * Serves scripted HTTP replies on a loopback port chosen by the system. The constructor starts an
 * accept thread, which gives each accepted connection its own worker running Serve. The worker
 * splits the byte stream into requests by head and Content-Length, records each under mutex_, asks
 * the handler for a reply and sends its bytes. The atomic stop_ is the one shutdown signal: each
 * wait checks it at least every 20 ms, so the destructor can join the acceptor first and then the
 * workers.
 */
#include "tests/client/web/scripted_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace testsupport {
namespace {

// Timeout in milliseconds for each accept and receive, so the loops see stop_ within about this
// long.
constexpr int kPollMs = 20;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Starts after the request line's CR LF and walks one header line at a time. The empty line that
// closes the head matches nothing, and the walk stops when no text follows the last CR LF. Only
// leading blanks of the value are dropped, so "Content-Length:  12 " gives "12 ".
std::string RecordedRequest::Header(const std::string& name) const {
  const std::string wanted = Lower(name) + ":";
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    if (Lower(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    at = end;
  }
  return {};
}

// Takes the text between the first and last blank: "GET /a?b HTTP/1.1" gives "/a?b". A line with
// fewer than two blanks gives empty text.
std::string RecordedRequest::Target() const {
  const std::size_t first = requestLine.find(' ');
  const std::size_t last = requestLine.rfind(' ');
  if (first == std::string::npos || last <= first) return {};
  return requestLine.substr(first + 1, last - first - 1);
}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  // Port 0 lets the system pick a free port. Without a listener no test can run, so the process
  // stops.
  if (!listener_.Listen(0).ok()) std::abort();
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  // The acceptor is joined before the worker list is taken, so no worker can be added afterwards.
  // The list is swapped out under the lock and joined outside it, because the workers take mutex_
  // themselves to record requests.
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string ScriptedServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::u16string ScriptedServer::WideBaseUrl() const {
  const std::string s = BaseUrl();
  // BaseUrl is all ASCII, so widening each byte gives the same text.
  return std::u16string(s.begin(), s.end());
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::string ScriptedServer::Reply(int status, const std::string& body,
                                  const std::string& extraHeaders) {
  // The reason phrase is a single X, and each line of extraHeaders must end with its own CR LF.
  // Reply(200, "{}") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\n{}".
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

bool ScriptedServer::Sleep(int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Sleeps in steps of at most 5 ms, so a long scripted delay ends soon after stop_ is set.
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
  }
  return !stop_;
}

void ScriptedServer::AcceptLoop() {
  while (!stop_) {
    auto accepted = listener_.Accept(kPollMs);
    // A timeout or failed accept only loops back to check stop_.
    if (!accepted.ok()) continue;
    const int connection = ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, s = std::move(accepted.value()), connection]() mutable {
      Serve(std::move(s), connection);
    });
  }
}

void ScriptedServer::Serve(platform::TcpSocket socket, int connection) {
  std::string pending;
  char buf[4096];
  while (!stop_) {
    // One request: the head, then a Content-Length body.
    std::size_t headEnd;
    // pending may already hold the next request's bytes, left over from the previous one on a kept
    // connection, so it is searched before any read.
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (stop_) return;
      auto got = socket.Receive(buf, sizeof(buf), kPollMs);
      if (!got.ok()) {
        // A timeout only rechecks stop_. Any other error, or a zero-byte read (the peer closed),
        // ends this connection.
        if (got.error().code == platform::kSocketTimedOut) continue;
        return;
      }
      if (*got == 0) return;
      pending.append(buf, *got);
    }
    RecordedRequest request;
    request.connection = connection;
    request.head = pending.substr(0, headEnd + 4);
    request.requestLine = request.head.substr(0, request.head.find("\r\n"));
    pending.erase(0, headEnd + 4);
    // A missing or unreadable Content-Length reads as 0, so the request has no body.
    const std::size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    while (pending.size() < length) {
      if (stop_) return;
      auto got = socket.Receive(buf, sizeof(buf), kPollMs);
      if (!got.ok()) {
        if (got.error().code == platform::kSocketTimedOut) continue;
        return;
      }
      if (*got == 0) return;
      pending.append(buf, *got);
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs and before any delay, so a test sees it
      // while its reply is still held back.
      requests_.push_back(request);
    }
    const ScriptedReply reply = handler_(request);
    if (reply.delayMs > 0 && !Sleep(reply.delayMs)) return;
    // Empty bytes send nothing, which lets a test answer with silence.
    if (!reply.bytes.empty() && !socket.Send(reply.bytes, 5000).ok()) return;
    if (reply.close) {
      if (reply.holdMs > 0) Sleep(reply.holdMs);
      return;
    }
  }
}

}  // namespace testsupport
