/*
 * Implements the synchronous HTTP client over ZEvtSyncSocket. Fetch resets the last results,
 * completes the URL and hands it to Exchange. Exchange runs SendAndRead for one round trip, then
 * judges the status and recurses on redirects with a shrinking budget. SendAndRead reuses or opens
 * the connection, writes the text from BuildRequestText and feeds received bytes to a
 * ResponseReader until it finishes. The cookie-enabled subclass overrides CookieReceived, which
 * ReadResponse calls for each set-cookie value, and replays the stored value in FetchWithCookie.
 */
#include "client/web/http_client.h"

#include <algorithm>

#include "client/web/web_texts.h"

namespace tunehaul {
namespace {

using platform::WString;
using platform::WStringView;

// Receive sizes while reading the head and chunked bodies. Known-length bodies use the options'
// read block size instead.
constexpr std::size_t kHeadReceiveBytes = 2048;
constexpr std::size_t kChunkReceiveBytes = 2048;

// Compares ASCII letters case-insensitively without depending on the locale.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool IsHttp(const UrlParts& url) {
  return platform::EqualsIgnoreCase(url.scheme, u"http");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZEvtSyncSocket

void ZEvtSyncSocket::Failed(const platform::Error& error) {
  // Only Connect clears these. A successful Send or Receive leaves an earlier failure in place.
  lastError_ = error.code;
  lastErrorText_ = error.message;
}

bool ZEvtSyncSocket::Connect(const std::string& host, std::uint16_t port) {
  auto status = socket_.Connect(host, port, timeoutMs_);
  if (!status.ok()) {
    Failed(status.error());
    return false;
  }
  lastError_ = 0;
  lastErrorText_.clear();
  return true;
}

std::size_t ZEvtSyncSocket::Send(std::string_view data) {
  // Sends and receives take separate locks, so one thread can send while another receives.
  std::lock_guard lock(sendLock_);
  auto sent = socket_.Send(data, timeoutMs_);
  if (!sent.ok()) {
    Failed(sent.error());
    return 0;
  }
  return *sent;
}

std::optional<std::size_t> ZEvtSyncSocket::Receive(char* buffer, std::size_t capacity) {
  std::lock_guard lock(receiveLock_);
  auto got = socket_.Receive(buffer, capacity, timeoutMs_);
  if (!got.ok()) {
    Failed(got.error());
    return std::nullopt;
  }
  return *got;
}

void ZEvtSyncSocket::Close() {
  socket_.Close();
}

// ---------------------------------------------------------------------------------------------
// Request text

std::string BuildRequestText(const std::string& method, const UrlParts& url,
                             const RequestOptions& options) {
  // The path and the query or fragment part are written as UTF-8 exactly as they stand in `url`;
  // nothing is escaped here.
  std::string text = method + " " + platform::WideToUtf8(url.path) +
                     platform::WideToUtf8(url.extra) + " HTTP/1.1\r\n";
  if (!options.body.empty()) {
    text += "Content-Length: " + std::to_string(options.body.size()) + "\r\n";
  }
  if (!options.contentType.empty()) text += "Content-Type: " + options.contentType + "\r\n";
  // Pasted verbatim, so each line of extraHeaders must already end in CR LF or the Host line would
  // join it.
  text += options.extraHeaders;
  text += "Host: " + platform::WideToUtf8(url.host) + "\r\n";
  text += web::kUserAgent;
  // This bare CR LF ends the head. Send transmits the body after it.
  text += "\r\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// CHttpClientT

template <class Socket>
std::optional<std::string> CHttpClientT<Socket>::Header(const std::string& name) const {
  auto it = response_.headers.find(name);
  if (it == response_.headers.end()) return std::nullopt;
  return it->second;
}

template <class Socket>
std::string CHttpClientT<Socket>::FailureText() const {
  // Only a fully read response reports its status. kNotRead and socket read failures fall through
  // to the socket's own failure text.
  switch (readResult_) {
    case ReadResult::kOk:
      return "the server answered HTTP " + std::to_string(response_.status);
    case ReadResult::kStatusInvalid:
    case ReadResult::kHeadersInvalid:
      return "the server's reply is not HTTP";
    case ReadResult::kBodyFailed:
    case ReadResult::kChunkedBodyFailed:
      return "the server's reply ended early";
    default:
      break;
  }
  if (!socket_.LastErrorText().empty()) return socket_.LastErrorText();
  return "the connection ended before the server answered";
}

template <class Socket>
bool CHttpClientT<Socket>::Fetch(WStringView url, const RequestOptions* options) {
  // The results are cleared before the URL is checked, so a rejected URL leaves no stale status or
  // body behind.
  response_ = HttpResponse{};
  readResult_ = ReadResult::kNotRead;
  if (url.empty()) return false;
  const auto escaped = EscapeRequestUrl(url);
  if (!escaped) return false;
  // EscapeRequestUrl yields UTF-8, which is widened again because ParseUrl takes wide text.
  const auto parts = ParseUrl(platform::Utf8ToWide(*escaped));
  if (!parts) return false;
  return Fetch(*parts, options);
}

template <class Socket>
bool CHttpClientT<Socket>::Fetch(const UrlParts& url, const RequestOptions* options) {
  response_ = HttpResponse{};
  readResult_ = ReadResult::kNotRead;
  // A null `options` means the defaults of RequestOptions: GET, a 10-second time-out and port 80.
  const RequestOptions defaults;
  const RequestOptions& opts = options != nullptr ? *options : defaults;
  method_ = opts.method;
  socket_.SetTimeout(opts.timeoutMs);
  if (!IsHttp(url) || url.host.empty()) return false;
  UrlParts target = url;
  if (target.path.empty()) target.path = u"/";
  // A port of 0 means the URL named none.
  if (target.port == 0) target.port = opts.defaultPort;
  return Exchange(target, opts, kMaxRedirects);
}

template <class Socket>
bool CHttpClientT<Socket>::Exchange(const UrlParts& url, const RequestOptions& options,
                                    int redirectsLeft) {
  // Updated on every hop, so CurrentUrl reports the final URL after redirects.
  url_ = url;
  if (!SendAndRead(url, options)) {
    socket_.Close();
    return false;
  }
  // Honouring the server's close request here makes the next request on this object open a fresh
  // connection.
  if (auto connection = Header("Connection");
      connection && EqualsNoCaseAscii(platform::Trim(*connection), "close")) {
    socket_.Close();
  }
  // Without kEvaluateStatus, any fully read response counts as success, a 404 or 500 included.
  if ((options.flags & kEvaluateStatus) == 0) return true;
  const int status = response_.status;
  if ((status >= 200 && status <= 206) || status == 304 || status == 305) return true;
  // The budget starts at kMaxRedirects, so with 10 the eleventh redirect in a row is not followed
  // and the request fails.
  if (status >= 301 && status <= 303 && (options.flags & kAutoRedirect) != 0 && redirectsLeft > 0) {
    if (auto target = RedirectTarget(url)) return Exchange(*target, options, redirectsLeft - 1);
  }
  // The authentication hook's result does not change the outcome: the request still fails.
  if (status == 401 || status == 407) NegotiateAuthenticate(status == 407);
  socket_.Close();
  return false;
}

template <class Socket>
bool CHttpClientT<Socket>::SendAndRead(const UrlParts& url, const RequestOptions& options) {
  const std::string host = platform::WideToUtf8(url.host);
  // A kept connection serves only the host and port it was made to.
  if (socket_.IsConnected() && (host != connectedHost_ || url.port != connectedPort_)) {
    socket_.Close();
  }
  const bool reused = socket_.IsConnected();
  if (!reused) {
    if (!socket_.Connect(host, url.port)) return false;
    connectedHost_ = host;
    connectedPort_ = url.port;
  }
  // ReadResponse sets this. It stays true when Send fails, so a failed send on a reused connection
  // is also retried.
  bool silentPeer = true;
  if (Send(url, options) && ReadResponse(options, silentPeer)) return true;
  // Only a reused connection that returned no reply byte and did not time out earns the retry. A
  // failure on a fresh connection is final.
  if (!reused || !silentPeer) return false;
  // The server closed the kept connection while it was idle: once more on a fresh one.
  socket_.Close();
  // Drops whatever the failed attempt left behind so it cannot mix with the retry's response.
  response_ = HttpResponse{};
  if (!socket_.Connect(host, url.port)) return false;
  return Send(url, options) && ReadResponse(options, silentPeer);
}

template <class Socket>
bool CHttpClientT<Socket>::Send(const UrlParts& url, const RequestOptions& options) {
  const std::string text = BuildRequestText(method_, url, options);
  const std::string& body = options.body;
  std::size_t sent = 0;
  if (body.empty()) {
    sent = socket_.Send(text);
  } else if ((options.flags & kSendInBlocks) != 0) {
    sent = socket_.Send(text);
    // A block size of 0 is treated as 1.
    const std::size_t block = std::max<std::size_t>(options.sendBlockSize, 1);
    // The loop stops at the first short send, because `sent` must equal the head plus every block
    // so far. Example: with block 4096 and a 10000-byte body, the blocks are 4096, 4096 and 1808
    // bytes.
    for (std::size_t at = 0; sent == text.size() + at && at < body.size(); at += block) {
      sent += socket_.Send(std::string_view(body).substr(at, block));
    }
  } else {
    sent = socket_.Send(text + body);
  }
  return sent == text.size() + body.size();
}

template <class Socket>
bool CHttpClientT<Socket>::ReadResponse(const RequestOptions& options, bool& silentPeer) {
  ResponseReader reader;
  // One buffer large enough for the largest receive of any phase.
  std::string buffer(
      std::max<std::size_t>({kHeadReceiveBytes, kChunkReceiveBytes, options.readBlockSize, 1}),
      '\0');
  ResponseReader::Progress progress = ResponseReader::Progress::kNeedMore;
  bool timedOut = false;
  bool streamEnded = false;
  while (progress == ResponseReader::Progress::kNeedMore) {
    std::size_t want = std::max<std::size_t>(options.readBlockSize, 1);
    switch (reader.phase()) {
      case ResponseReader::Phase::kHead:
        want = kHeadReceiveBytes;
        break;
      case ResponseReader::Phase::kChunked:
        want = kChunkReceiveBytes;
        break;
      case ResponseReader::Phase::kKnownLength:
        // Asks for no more than the body still owed, so bytes of a later response are not pulled
        // in. Example: 100 bytes remaining with a block of 4096 gives a receive of 100.
        want = std::clamp<std::size_t>(reader.remaining(), 1, want);
        break;
      default:
        break;
    }
    const auto got = socket_.Receive(buffer.data(), want);
    if (!got || *got == 0) {
      // A time-out is told apart from a close or failure so a slow server does not trigger the
      // idle-connection retry.
      timedOut = !got && socket_.LastError() == platform::kSocketTimedOut;
      streamEnded = true;
      // Finish decides whether ending the stream completes the response, as it does for a body
      // read until close.
      progress = reader.Finish();
    } else {
      progress = reader.Feed(std::string_view(buffer.data(), *got));
    }
  }
  response_ = reader.response();
  readResult_ = reader.result();
  // The hook runs after the whole read, once per set-cookie value in arrival order, interim
  // responses included.
  for (const std::string& cookie : response_.setCookies) CookieReceived(cookie);
  silentPeer = reader.bytesSeen() == 0 && !timedOut;
  // A response read until the stream ended (closed, failed or timed out) leaves a connection
  // that cannot carry another request.
  if (streamEnded) socket_.Close();
  return progress == ResponseReader::Progress::kDone;
}

template <class Socket>
std::optional<UrlParts> CHttpClientT<Socket>::RedirectTarget(const UrlParts& current) const {
  // Without a Location header the redirect cannot be followed, and the 3xx response fails.
  const auto location = Header("Location");
  if (!location) return std::nullopt;
  const auto escaped = EscapeRequestUrl(platform::Utf8ToWide(platform::Trim(*location)));
  if (!escaped || escaped->empty()) return std::nullopt;
  const WString value = platform::Utf8ToWide(*escaped);
  const std::size_t colon = value.find(u':');
  const std::size_t slash = value.find_first_of(u"/?#");
  if (colon != WString::npos && (slash == WString::npos || colon < slash)) {
    auto absolute = ParseUrl(value);  // an absolute URL, taken as it stands
    if (!absolute || !IsHttp(*absolute) || absolute->host.empty()) return std::nullopt;
    return absolute;
  }
  // A relative target keeps the current scheme, host and port.
  UrlParts target = current;
  const std::size_t split = value.find_first_of(u"?#");
  const WString path = value.substr(0, split);
  target.extra = split == WString::npos ? WString() : value.substr(split);
  if (value.front() == u'/') {
    target.path = path;
  } else {
    // A relative path replaces the last segment: "/dir/page" with "next" gives "/dir/next".
    const std::size_t last = current.path.rfind(u'/');
    if (last == WString::npos) return std::nullopt;
    target.path = current.path.substr(0, last + 1) + path;
  }
  if (target.path.empty()) target.path = u"/";
  if (target.path.size() > kUrlMaxPath || target.extra.size() > kUrlMaxExtra) return std::nullopt;
  return target;
}

// ---------------------------------------------------------------------------------------------
// CCookieEnabledHttpClientT

template <class Socket>
bool CCookieEnabledHttpClientT<Socket>::FetchWithCookie(WStringView url,
                                                        const RequestOptions& options) {
  // The joined header text is kept in extraHeaders_ on the object.
  RequestOptions withCookie = options;
  if (!cookie_.empty()) {
    // The header is written as "Cookie:" with no blank before the value.
    extraHeaders_ = options.extraHeaders + "Cookie:" + cookie_ + "\r\n";
    withCookie.extraHeaders = extraHeaders_;
  }
  // `this->` is needed because Fetch belongs to a base that depends on the template parameter.
  return this->Fetch(url, &withCookie);
}

template <class Socket>
void CCookieEnabledHttpClientT<Socket>::CookieReceived(const std::string& value) {
  // Line breaks could never have come from one header line; keep them out of the next request.
  std::string cookie;
  for (char c : value) {
    if (c != '\r' && c != '\n') cookie.push_back(c);
  }
  cookie_ = std::move(cookie);
}

// These explicit instantiations match the header's extern declarations, so other files use these
// definitions without seeing the template code.
template class CHttpClientT<ZEvtSyncSocket>;
template class CCookieEnabledHttpClientT<ZEvtSyncSocket>;

}  // namespace tunehaul
