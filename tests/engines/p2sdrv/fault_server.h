// A tiny HTTP server on a raw socket that answers each request as a test scripts it: dropped
// connections, server errors, chunked bodies, stalls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace p2sdrvtest {

// Accepts connections on a loopback port, one at a time, on its own thread. Each connection
// carries one request; its head is read up to the blank line and handed to the handler together
// with the running request index.
class FaultServer {
 public:
  // handler(request number from 0, request head, socket): writes the answer; the socket is
  // closed after it returns.
  using Handler = std::function<void(int index, const std::string& head, int fd)>;

  explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_port stays 0 from the value-initialisation, so bind takes a free port and getsockname
    // reads back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after port_ is known, so Url works as soon as the constructor
    // returns.
    thread_ = std::thread([this] { Run(); });
  }
  ~FaultServer() {
    // Run checks stop_ after each 20 ms poll, so join waits at most one poll plus whatever handler
    // is running.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts accepted connections, including those whose head never completed.
  int requests() const { return count_; }

  // Loops until every byte is sent or send fails. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE, so handlers can write to clients that have already gone.
  static void Send(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buf[4096];
      // Reads until the header terminator arrives. Two seconds of silence or a closed peer ends
      // the read, and the handler still runs with whatever came, possibly nothing; body bytes that
      // arrive with the head stay in head.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // Requests are numbered from 0 in accept order; the handler writes the reply but does not
      // close the socket.
      handler_(count_++, head, fd);
      ::close(fd);  // one request per connection
    }
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The byte range a request asks for: [begin, end] inclusive, or begin = -1 when none.
inline std::pair<std::int64_t, std::int64_t> RequestedRange(const std::string& head,
                                                            std::int64_t size) {
  std::size_t at = head.find("Range: bytes=");
  if (at == std::string::npos) return {-1, -1};
  // 13 is the length of 'Range: bytes=', so begin is the number right after it.
  std::int64_t begin = std::stoll(head.substr(at + 13));
  std::size_t dash = head.find('-', at + 13);
  // An open end, or a non-digit after the dash, means the last byte; an explicit end is clamped.
  // On a 1000-byte body 'bytes=100-' gives {100, 999} and 'bytes=0-5000' gives {0, 999}.
  std::int64_t end = size - 1;
  if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(head[dash + 1])))
    end = std::min<std::int64_t>(size - 1, std::stoll(head.substr(dash + 1)));
  return {begin, end};
}

// A correct answer (206 with ranges, 200 without) for `body`.
inline void AnswerRange(const std::string& head, const std::string& body, int fd) {
  auto [begin, end] = RequestedRange(head, static_cast<std::int64_t>(body.size()));
  std::string out;
  // Without a Range header the whole body goes out as 200. Otherwise exactly [begin, end] goes out
  // as 206 with a matching Content-Range and Content-Length, and Connection: close, since the
  // server closes the socket after each answer.
  if (begin < 0) {
    out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
  } else {
    out = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
          std::to_string(end) + "/" + std::to_string(body.size()) +
          "\r\nContent-Length: " + std::to_string(end - begin + 1) +
          "\r\nConnection: close\r\n\r\n" +
          body.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin + 1));
  }
  FaultServer::Send(fd, out);
}

}  // namespace p2sdrvtest
