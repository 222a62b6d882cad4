// The client's own small HTTP/1.1 client: one synchronous request at a time on the calling
// thread, no TLS, no proxy, no HTTP authentication. Connect, every send and every receive are
// bounded by the request's time-out. A connection is kept for the next request on the same
// object until the server asks to close it or a request fails; it only serves the host and port
// it was made to. When the server has closed a kept connection while it was idle (the request
// meets a closed stream before any reply byte), the request is made once more on a fresh one.
//
// Redirects (301, 302, 303) are followed at most kMaxRedirects times per request, with the same
// method, extra headers and body, so a redirected request is never announced with a
// Content-Length it does not send.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/web/http_response.h"
#include "client/web/url.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace tunehaul {

// Request flags.
inline constexpr unsigned kAutoRedirect = 1;
inline constexpr unsigned kEvaluateStatus = 2;
inline constexpr unsigned kSendInBlocks = 8;
inline constexpr unsigned kDefaultRequestFlags = kAutoRedirect | kEvaluateStatus | kSendInBlocks;

// Redirects followed for one request before it fails (a guard against redirect loops).
inline constexpr int kMaxRedirects = 10;

struct RequestOptions {
  std::string method = "GET";
  std::string extraHeaders;  // ready-made header lines, each ending in CR LF
  std::string contentType;   // the Content-Type value; none when empty
  std::string body;
  unsigned flags = kDefaultRequestFlags;
  int timeoutMs = 10000;  // for connecting and for every single send and receive
  std::size_t sendBlockSize = 4096;
  std::size_t readBlockSize = 4096;
  std::uint16_t defaultPort = 80;
};

// The socket under the client: a connection with a time-out, the last error, and locks that
// keep two sends or two receives on the same socket from overlapping.
class ZEvtSyncSocket {
 public:
  bool Connect(const std::string& host, std::uint16_t port);
  bool IsConnected() const { return socket_.Connected(); }
  // Sends all of `data`; the number of bytes sent.
  std::size_t Send(std::string_view data);
  // One receive; nullopt on failure or time-out, 0 when the peer has closed.
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity);
  void Close();

  void SetTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
  void SetCancel(const platform::SocketCancel* cancel) { socket_.SetCancel(cancel); }
  int Timeout() const { return timeoutMs_; }
  int LastError() const { return lastError_; }
  // What the last failure was, in words ("connect to host: Connection refused"); empty after a
  // success.
  const std::string& LastErrorText() const { return lastErrorText_; }

 private:
  void Failed(const platform::Error& error);

  platform::TcpSocket socket_;
  int timeoutMs_ = 10000;
  int lastError_ = 0;
  std::string lastErrorText_;
  std::mutex receiveLock_;
  std::mutex sendLock_;
};

template <class Socket>
class CHttpClientT {
 public:
  CHttpClientT() = default;
  virtual ~CHttpClientT() = default;
  CHttpClientT(const CHttpClientT&) = delete;
  CHttpClientT& operator=(const CHttpClientT&) = delete;

  // Escapes and parses `url`, then makes the request. False for an empty or unparsable URL.
  bool Fetch(platform::WStringView url, const RequestOptions* options = nullptr);
  // True when the request was sent whole, a response was read and, with kEvaluateStatus, the
  // status was acceptable (200-206, 304, 305; 301-303 followed with kAutoRedirect).
  bool Fetch(const UrlParts& url, const RequestOptions* options = nullptr);

  // Results of the last request, valid until the next one.
  int Status() const { return response_.status; }
  const std::string& Body() const { return response_.body; }
  int BodyLength() const { return static_cast<int>(response_.body.size()); }
  std::optional<std::string> Header(const std::string& name) const;
  ReadResult LastReadResult() const { return readResult_; }
  int LastSocketError() const { return socket_.LastError(); }
  // Why the last request failed, for people: "the server answered HTTP 503", the socket's
  // failure ("connect to host: Connection refused"), or that the reply could not be read.
  std::string FailureText() const;
  // The URL of the last request after redirects.
  const UrlParts& CurrentUrl() const { return url_; }

  void Close() { socket_.Close(); }
  // Lets the owner end a request under way from another thread (at shutdown); see SocketCancel.
  void SetCancel(const platform::SocketCancel* cancel) { socket_.SetCancel(cancel); }

 protected:
  // The client performs no HTTP authentication: there is no usable scheme.
  virtual bool NegotiateAuthenticate(bool /*proxy*/) { return false; }
  // Called with the value of each set-cookie line of a response, in order.
  virtual void CookieReceived(const std::string& /*value*/) {}

 private:
  bool Exchange(const UrlParts& url, const RequestOptions& options, int redirectsLeft);
  bool SendAndRead(const UrlParts& url, const RequestOptions& options);
  bool Send(const UrlParts& url, const RequestOptions& options);
  bool ReadResponse(const RequestOptions& options, bool& silentPeer);
  std::optional<UrlParts> RedirectTarget(const UrlParts& current) const;

  Socket socket_;
  std::string connectedHost_;
  std::uint16_t connectedPort_ = 0;
  HttpResponse response_;
  UrlParts url_;
  std::string method_;
  ReadResult readResult_ = ReadResult::kNotRead;
};

// Keeps the most recent set-cookie value and sends it back with FetchWithCookie.
template <class Socket>
class CCookieEnabledHttpClientT : public CHttpClientT<Socket> {
 public:
  // The request of Fetch, with the line "Cookie:" + cookie + CR LF after the options' extra
  // headers when a cookie is stored.
  bool FetchWithCookie(platform::WStringView url, const RequestOptions& options);
  const std::string& Cookie() const { return cookie_; }

 protected:
  void CookieReceived(const std::string& value) override;

 private:
  std::string cookie_;
  std::string extraHeaders_;
};

using CHttpClient = CHttpClientT<ZEvtSyncSocket>;
using CCookieEnabledHttpClient = CCookieEnabledHttpClientT<ZEvtSyncSocket>;

extern template class CHttpClientT<ZEvtSyncSocket>;
extern template class CCookieEnabledHttpClientT<ZEvtSyncSocket>;

// The request text of one request: request line, Content-Length (with a body), Content-Type,
// the extra headers, Host (the host name alone, never the port), User-Agent, empty line.
std::string BuildRequestText(const std::string& method, const UrlParts& url,
                             const RequestOptions& options);

}  // namespace tunehaul
