/*
 * Non-blocking TCP sockets whose every wait is bounded by poll, a loopback listener, and a way to
 * cut a port's accepted connections. Each blocking step of TcpSocket tries the system call first
 * and, on EAGAIN or EINPROGRESS, waits in WaitReady, which also watches an optional SocketCancel
 * descriptor so another thread can end the wait. A moved socket hands on the same SocketCancel
 * pointer, so the SocketCancel must outlive every socket that refers to it.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

Error SocketError(const std::string& what, int code) {
  return Error{what + ": " + std::strerror(code), code};
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until `fd` is ready for `events` or `cancelFd` (when not -1) becomes readable; 1 ready,
// 0 timed out, -1 error (errno set, ECANCELED when cancelled).
int WaitReady(int fd, short events, int timeoutMs, int cancelFd) {
  // A fixed deadline keeps signal interruptions from lengthening the total wait; once it has
  // passed, poll runs once more with no wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // Without a cancel descriptor only the first entry is polled, so the -1 entry is never looked
    // at.
    const int n = poll(p, cancelFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    // Cancellation is tested first, so it wins even when the socket became ready in the same poll.
    if (n > 0 && cancelFd >= 0 && (p[1].revents & POLLIN) != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (n > 0) return 1;
    if (n == 0) return 0;
    // EINTR retries with the time left; any other failure returns with errno intact.
    if (errno != EINTR) return -1;
  }
}

}  // namespace

// If eventfd fails, fd_ stays -1: Cancel then does nothing and Cancelled is always false.
SocketCancel::SocketCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketCancel::~SocketCancel() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketCancel::Cancel() {
  const std::uint64_t one = 1;
  // The counter is never read back, so the descriptor stays readable and every later wait also
  // ends as cancelled.
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof(one));
}

bool SocketCancel::Cancelled() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A zero-timeout poll tests readability without consuming the counter.
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int TcpSocket::WaitReady(short events, int timeoutMs) const {
  return platform::WaitReady(fd_, events, timeoutMs, cancel_ != nullptr ? cancel_->fd_ : -1);
}

TcpSocket::~TcpSocket() {
  Close();
}

// The source loses its descriptor, but both objects point at the same SocketCancel.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), cancel_(other.cancel_) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    cancel_ = other.cancel_;
  }
  return *this;
}

void TcpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status TcpSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs) {
  Close();
  // A cancellation already signalled stops before any name lookup.
  if (cancel_ != nullptr && cancel_->Cancelled()) {
    return SocketError("connect to " + host, kSocketCancelled);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    return Error{"cannot resolve " + host + ": " + gai_strerror(rc), rc};
  }
  // Only the first resolved address is tried.
  const addrinfo first = *found;
  const int fd = ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
  if (fd < 0) {
    const int err = errno;
    freeaddrinfo(found);
    return SocketError("socket", err);
  }
  if (!SetNonBlocking(fd)) {
    const int err = errno;
    freeaddrinfo(found);
    ::close(fd);
    return SocketError("socket mode", err);
  }
  int rcConnect = ::connect(fd, first.ai_addr, first.ai_addrlen);
  freeaddrinfo(found);
  // A non-blocking connect normally reports EINPROGRESS; any other failure ends at once.
  if (rcConnect != 0 && errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    return SocketError("connect to " + host, err);
  }
  if (rcConnect != 0) {
    // Writability marks the end of the attempt, successful or not; SO_ERROR below tells which.
    const int ready =
        platform::WaitReady(fd, POLLOUT, timeoutMs, cancel_ != nullptr ? cancel_->fd_ : -1);
    if (ready <= 0) {
      // A cancelled wait leaves errno at ECANCELED, the same value as kSocketCancelled.
      const int err = ready == 0 ? kSocketTimedOut : errno;
      ::close(fd);
      return SocketError("connect to " + host, err);
    }
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return SocketError("connect to " + host, err);
    }
  }
  int one = 1;
  // Disables Nagle's algorithm; a failure here is ignored and the connection is used anyway.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  fd_ = fd;
  return {};
}

Result<std::size_t> TcpSocket::Send(std::string_view data, int timeoutMs) {
  if (fd_ < 0) return SocketError("send", kSocketNotConnected);
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE; partial sends
    // loop until every byte is out.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitReady(POLLOUT, timeoutMs);
      if (ready > 0) continue;
      // Each wait gets the full timeoutMs afresh, so a whole send can take longer than timeoutMs.
      return SocketError("send", ready == 0 ? kSocketTimedOut : errno);
    }
    return SocketError("send", n == 0 ? EPIPE : errno);
  }
  return sent;
}

Result<std::size_t> TcpSocket::Receive(char* buffer, std::size_t capacity, int timeoutMs) {
  if (fd_ < 0) return SocketError("receive", kSocketNotConnected);
  // Acknowledge what arrives at once rather than after the delayed-ACK timer (40 ms): a server
  // that writes a reply's head and body in two sends, with Nagle's algorithm on, holds the body
  // back until the head is acknowledged. The kernel leaves quick-ACK mode by itself, so it is
  // asked for again before every read.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    // 0 is passed through unchanged: the peer closed its side.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketError("receive", errno);
    const int ready = WaitReady(POLLIN, timeoutMs);
    if (ready == 0) return SocketError("receive", kSocketTimedOut);
    if (ready < 0) return SocketError("receive", errno);
  }
}

TcpListener::~TcpListener() {
  Close();
}

void TcpListener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status TcpListener::Listen(std::uint16_t port) {
  Close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SocketError("socket", errno);
  int one = 1;
  // Lets the port be bound again while earlier connections linger in TIME_WAIT; its result is not
  // checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      !SetNonBlocking(fd)) {
    const int err = errno;
    ::close(fd);
    return SocketError("listen", err);
  }
  socklen_t len = sizeof(addr);
  // Reads back the bound address, which yields the real port when 0 was asked for.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return SocketError("getsockname", err);
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  return {};
}

Result<TcpSocket> TcpListener::Accept(int timeoutMs) {
  if (fd_ < 0) return SocketError("accept", kSocketNotConnected);
  while (true) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return TcpSocket(fd);
    // A connection aborted before accept is skipped rather than reported.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketError("accept", errno);
    // No cancel descriptor is passed, so only the time-out ends this wait.
    const int ready = platform::WaitReady(fd_, POLLIN, timeoutMs, -1);
    if (ready == 0) return SocketError("accept", kSocketTimedOut);
    if (ready < 0) return SocketError("accept", errno);
  }
}

int ShutDownAcceptedConnections(std::uint16_t port) {
  // The process's open descriptors; the list is taken first, so the directory's own descriptor
  // is closed again before any socket is looked at.
  std::vector<int> fds;
  std::error_code ec;
  // The error_code overloads keep an unreadable directory from throwing; iteration then stops with
  // whatever was collected.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Read as strtol reads the whole name.
    const std::optional<int> fd = ParseDecimal<int>(name, kStrtolSyntax, 0);
    if (fd) fds.push_back(*fd);
  }
  int count = 0;
  for (const int fd : fds) {
    struct stat info {};
    // Descriptors closed meanwhile, or not sockets, are skipped.
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    std::uint16_t localPort = 0;
    if (local.ss_family == AF_INET) {
      localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    } else if (local.ss_family == AF_INET6) {
      localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    } else {
      continue;
    }
    if (localPort != port) continue;
    // A listening socket has no peer; only connections are cut.
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // shutdown rather than close, so each owner's descriptor stays valid until it sees the
    // connection gone and closes it.
    if (::shutdown(fd, SHUT_RDWR) == 0) ++count;
  }
  return count;
}

}  // namespace platform
