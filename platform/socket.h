// TCP stream sockets for the client's HTTP exchanges: non-blocking sockets waited on with poll,
// so that connecting, every send and every receive end after a time-out. Also a loopback
// listener, used by the tools and tests that play the server's side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Error codes carried in Error::code besides errno values.
inline constexpr int kSocketTimedOut = 110;      // ETIMEDOUT
inline constexpr int kSocketNotConnected = 107;  // ENOTCONN
inline constexpr int kSocketCancelled = 125;     // ECANCELED

// Lets one thread end the waits of sockets on other threads: once Cancel is called, every wait
// of a socket that uses it (connecting, sending, receiving) ends at once with kSocketCancelled,
// and so does every later one. Its owner keeps it alive as long as those sockets.
class SocketCancel {
 public:
  SocketCancel();
  ~SocketCancel();
  SocketCancel(const SocketCancel&) = delete;
  SocketCancel& operator=(const SocketCancel&) = delete;

  void Cancel();
  bool Cancelled() const;

 private:
  friend class TcpSocket;
  int fd_ = -1;  // an event descriptor that becomes readable on Cancel
};

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Resolves `host` for a stream socket with the port as decimal text, takes the first address
  // and connects to it, waiting at most `timeoutMs`. Closes a previous connection first.
  Status Connect(const std::string& host, std::uint16_t port, int timeoutMs);

  bool Connected() const { return fd_ >= 0; }

  // Makes every wait of this socket end when `cancel` is cancelled; nullptr for none.
  void SetCancel(const SocketCancel* cancel) { cancel_ = cancel; }

  // Sends every byte, each wait for the socket to take more bounded by `timeoutMs`. Returns the
  // number of bytes sent, which is less than data.size() only together with an error.
  Result<std::size_t> Send(std::string_view data, int timeoutMs);

  // One receive of up to `capacity` bytes, waiting at most `timeoutMs` for data. 0 bytes means
  // the peer has closed its side. A time-out is an Error with code kSocketTimedOut.
  Result<std::size_t> Receive(char* buffer, std::size_t capacity, int timeoutMs);

  void Close();

 private:
  friend class TcpListener;
  explicit TcpSocket(int fd) : fd_(fd) {}
  // Waits until the socket is ready for `events`; 1 ready, 0 timed out, -1 error (errno set,
  // ECANCELED when cancelled).
  int WaitReady(short events, int timeoutMs) const;

  int fd_ = -1;
  const SocketCancel* cancel_ = nullptr;
};

// A listening socket on the loopback address.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on 127.0.0.1 at `port` (0: a free port the system picks).
  Status Listen(std::uint16_t port = 0);
  std::uint16_t Port() const { return port_; }
  // Waits at most `timeoutMs` for a connection; a time-out is an Error with kSocketTimedOut.
  Result<TcpSocket> Accept(int timeoutMs);
  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Shuts down, in both directions, every connected TCP socket of this process whose local port
// is `port`: the connections that a listener on that port accepted. Their owners see the peer
// gone at their next read or write and close them. A server uses it to drop its connections at
// once (kept-alive ones included) when it stops listening. Returns how many were shut down.
int ShutDownAcceptedConnections(std::uint16_t port);

}  // namespace platform
