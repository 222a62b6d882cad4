/*
 * Runs CHttpClient against a local ScriptedServer, which records each request and answers through
 * a handler. The tests cover the exact request head, how a body ends, cookies, redirects,
 * connection reuse, status checks, timeouts and rejected URLs. Fetch returns whether the exchange
 * succeeded. Status, Body, Header, LastReadResult and LastSocketError then describe the last
 * response. A RequestOptions passed in sets the method, body, headers, flags and timeout.
 */
#include "client/web/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/client/web/scripted_server.h"

namespace tunehaul {
namespace {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Fetch takes UTF-16 URLs, so the UTF-8 test URLs are converted first.
std::u16string W(const std::string& s) {
  return platform::Utf8ToWide(s);
}

// A server that answers every request with the same bytes and closes.
ScriptedServer::Handler Always(std::string bytes) {
  return [bytes](const RecordedRequest&) { return ScriptedReply{bytes}; };
}

// The head must match byte for byte. Content-Length 7 is the size of "a=1&b=2", extra headers come
// before Host, and Host leaves out the server's port.
TEST(HttpClientTest, RequestCarriesHostWithoutPortAndTheFixedHeaderOrder) {
  ScriptedServer server(Always(ScriptedServer::Reply(200, "ok")));
  CHttpClient client;
  RequestOptions options;
  options.method = "POST";
  options.body = "a=1&b=2";
  options.contentType = "application/x-www-form-urlencoded; charset=UTF-8";
  options.extraHeaders = "X-One: 1\r\nX-Two: 2\r\n";
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/dir/page.php?q=1"), &options));
  EXPECT_EQ(client.Status(), 200);
  EXPECT_EQ(client.Body(), "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "POST /dir/page.php?q=1 HTTP/1.1\r\n"
            "Content-Length: 7\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
            "X-One: 1\r\nX-Two: 2\r\n"
            "Host: 127.0.0.1\r\n"
            "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)\r\n"
            "\r\n");
  EXPECT_EQ(requests[0].body, "a=1&b=2");
}

// With no Content-Length and no chunking, the end of the connection ends the body, and the read
// still counts as kOk.
TEST(HttpClientTest, BodyWithoutLengthIsReadUntilTheServerCloses) {
  ScriptedServer server(Always("HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nhello, until close"));
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.Body(), "hello, until close");
  EXPECT_EQ(client.LastReadResult(), ReadResult::kOk);
}

// The handler answers the first request with two Set-Cookie lines in different letter case, and
// every later request with a plain reply.
TEST(HttpClientTest, TwoSetCookieLinesKeepTheSecondAndJoinUnderTheName) {
  std::atomic<int> n{0};
  ScriptedServer server([&n](const RecordedRequest&) {
    if (n++ == 0) {
      return ScriptedReply{ScriptedServer::Reply(
          200, "x", "Set-Cookie: a=1; path=/\r\nset-cookie: b=2; path=/x\r\n")};
    }
    return ScriptedReply{ScriptedServer::Reply(200, "y")};
  });
  CCookieEnabledHttpClient client;
  RequestOptions options;
  options.extraHeaders = "X-First: 1\r\n";
  ASSERT_TRUE(client.FetchWithCookie(W(server.BaseUrl() + "/login"), options));
  // Cookie() keeps only the last Set-Cookie, while the header table joins both values with a bare
  // comma under a name that is looked up regardless of case.
  EXPECT_EQ(client.Cookie(), "b=2; path=/x");
  EXPECT_EQ(client.Header("set-cookie").value_or(""), "a=1; path=/,b=2; path=/x");
  ASSERT_TRUE(client.FetchWithCookie(W(server.BaseUrl() + "/again"), options));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Only the second request carries the cookie, written as "Cookie:" with no space, after the
  // caller's extra headers and before Host.
  EXPECT_EQ(requests[0].head.find("Cookie"), std::string::npos);
  EXPECT_NE(requests[1].head.find("X-First: 1\r\nCookie:b=2; path=/x\r\nHost: "),
            std::string::npos);
}

// The interim 100 reply is skipped and the final 200 is reported.
TEST(HttpClientTest, InterimContinueIsFollowedByTheRealResponse) {
  ScriptedServer server(
      Always("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
             "Content-Length: 4\r\n\r\nreal"));
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.Status(), 200);
  EXPECT_EQ(client.Body(), "real");
}

// A Location starting with '/' replaces the path and query. A bare name is resolved against the
// current folder, so "sibling" after /other/place becomes /other/sibling.
TEST(HttpClientTest, RedirectsToAPathAndToABareName) {
  ScriptedServer server([](const RecordedRequest& r) {
    const std::string target = r.Target();
    if (target == "/dir/start") {
      return ScriptedReply{ScriptedServer::Reply(302, "", "Location: /other/place?k=v\r\n")};
    }
    if (target == "/other/place?k=v") {
      return ScriptedReply{ScriptedServer::Reply(301, "", "Location: sibling\r\n")};
    }
    if (target == "/other/sibling") return ScriptedReply{ScriptedServer::Reply(200, "landed")};
    return ScriptedReply{ScriptedServer::Reply(404, "")};
  });
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/dir/start")));
  EXPECT_EQ(client.Body(), "landed");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1");
  EXPECT_EQ(requests[2].Target(), "/other/sibling");
}

// Fetch gives up after kMaxRedirects redirects, sending kMaxRedirects + 1 requests, and Status
// keeps the last 302.
TEST(HttpClientTest, RedirectLoopEndsAfterTheLimit) {
  ScriptedServer server(
      Always(ScriptedServer::Reply(302, "", "Location: /loop\r\nConnection: close\r\n")));
  CHttpClient client;
  EXPECT_FALSE(client.Fetch(W(server.BaseUrl() + "/loop")));
  EXPECT_EQ(client.Status(), 302);
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kMaxRedirects + 1));
  // "Connection: close" ends each connection: every request came on a new one.
  EXPECT_EQ(server.Connections(), kMaxRedirects + 1);
}

// The first server keeps its connection open (false in the reply). The redirect to the other port
// must still open a new connection, and the first server sees only one request.
TEST(HttpClientTest, KeptConnectionOnlyServesItsOwnHostAndPort) {
  ScriptedServer other(Always(ScriptedServer::Reply(200, "other")));
  ScriptedServer first([&other](const RecordedRequest&) {
    return ScriptedReply{
        ScriptedServer::Reply(302, "", "Location: " + other.BaseUrl() + "/moved\r\n"), false};
  });
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(first.BaseUrl() + "/start")));
  EXPECT_EQ(client.Body(), "other");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_EQ(other.Requests()[0].Target(), "/moved");
  EXPECT_EQ(first.RequestCount(), 1u);
}

// After a 303 the POST body is sent again, and the handler echoes it back as proof.
TEST(HttpClientTest, RedirectedPostSendsItsBodyAgain) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.Target() == "/first") {
      return ScriptedReply{ScriptedServer::Reply(303, "", "Location: /second\r\n"), false};
    }
    return ScriptedReply{ScriptedServer::Reply(200, r.body)};
  });
  CHttpClient client;
  RequestOptions options;
  options.method = "POST";
  options.body = "payload";
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/first"), &options));
  EXPECT_EQ(client.Body(), "payload");
}

// A 401 makes Fetch fail even though reading the reply succeeded, as kOk shows.
TEST(HttpClientTest, UnacceptableStatusFailsEvenWithABody) {
  ScriptedServer server(Always(ScriptedServer::Reply(401, "denied but here is a body")));
  CHttpClient client;
  EXPECT_FALSE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.Status(), 401);
  EXPECT_EQ(client.LastReadResult(), ReadResult::kOk);

  // Without status evaluation the same reply is a success for the caller to judge.
  RequestOptions options;
  // Assigning flags replaces the defaults, so only kSendInBlocks is set for this request.
  options.flags = kSendInBlocks;
  EXPECT_TRUE(client.Fetch(W(server.BaseUrl() + "/"), &options));
  EXPECT_EQ(client.Body(), "denied but here is a body");
}

// The declared 10 bytes never arrive: the server closes after 4, and the result is kBodyFailed.
TEST(HttpClientTest, BodyThatStopsEarlyFails) {
  ScriptedServer server(Always("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"));
  CHttpClient client;
  EXPECT_FALSE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.LastReadResult(), ReadResult::kBodyFailed);
}

// The X-Check trailer, announced in the head, becomes readable through Header like an ordinary
// header.
TEST(HttpClientTest, ChunkedBodyWithTrailer) {
  ScriptedServer server(
      Always("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
             "Trailer: X-Check\r\n\r\n"
             "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Check: ok\r\n\r\n"));
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.Body(), "hello world");
  EXPECT_EQ(client.Header("X-Check").value_or(""), "ok");
}

// Target().substr(1, 3) echoes "one" or "two" as a 3-byte chunk without closing. Both fetches
// sharing one connection shows the chunked end is found without waiting for a close.
TEST(HttpClientTest, ChunkedBodiesOnAKeptConnection) {
  ScriptedServer server([](const RecordedRequest& r) {
    return ScriptedReply{
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\n" +
            r.Target().substr(1, 3) + "\r\n0\r\n\r\n",
        false};
  });
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/one")));
  EXPECT_EQ(client.Body(), "one");
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/two")));
  EXPECT_EQ(client.Body(), "two");
  EXPECT_EQ(server.Connections(), 1);
}

// The 1100-byte header value is dropped, while the headers around it and the body are kept.
TEST(HttpClientTest, OverlongHeaderLineIsIgnored) {
  const std::string longValue(1100, 'v');
  ScriptedServer server(
      Always(ScriptedServer::Reply(200, "fine", "X-Long: " + longValue + "\r\nX-Short: s\r\n")));
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_FALSE(client.Header("X-Long").has_value());
  EXPECT_EQ(client.Header("x-short").value_or(""), "s");
  EXPECT_EQ(client.Body(), "fine");
}

// The server sends a partial head and then holds the connection for 3000 ms. With a 200 ms timeout
// the fetch must fail well within 2000 ms, reporting a socket timeout.
TEST(HttpClientTest, ReceiveThatTimesOutFailsWithinTheTimeout) {
  ScriptedServer server([](const RecordedRequest&) {
    ScriptedReply reply{"HTTP/1.1 200 OK\r\nContent-Le"};
    reply.holdMs = 3000;
    return reply;
  });
  CHttpClient client;
  RequestOptions options;
  options.timeoutMs = 200;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Fetch(W(server.BaseUrl() + "/"), &options));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(client.LastReadResult(), ReadResult::kSocketReadFailed);
  EXPECT_EQ(client.LastSocketError(), platform::kSocketTimedOut);
}

TEST(HttpClientTest, KeptConnectionIsReusedAndAClosedOneIsReplacedOnce) {
  std::atomic<int> n{0};
  ScriptedServer server([&n](const RecordedRequest&) {
    // The first reply keeps the connection; the server then drops it while the client idles.
    ++n;
    ScriptedReply reply{ScriptedServer::Reply(200, "r" + std::to_string(n.load()))};
    // The first reply keeps the connection (n = 1). The second and third replies close it.
    reply.close = n.load() != 1;
    return reply;
  });
  CHttpClient client;
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));  // same connection
  EXPECT_EQ(server.Connections(), 1);
  // The server closed after the second reply without saying so: the next request goes on a
  // fresh connection instead of failing.
  ASSERT_TRUE(client.Fetch(W(server.BaseUrl() + "/")));
  EXPECT_EQ(client.Body(), "r3");
  EXPECT_EQ(server.Connections(), 2);
}

// The rejected URLs are: empty, a non-http scheme, no scheme, port 99999 (above 65535), and a
// 2100-character path. Afterwards Status is -1 and LastReadResult is kNotRead, since nothing was
// read.
TEST(HttpClientTest, RejectedUrls) {
  CHttpClient client;
  EXPECT_FALSE(client.Fetch(u""));
  EXPECT_FALSE(client.Fetch(u"ftp://127.0.0.1/file"));
  EXPECT_FALSE(client.Fetch(u"no scheme here"));
  EXPECT_FALSE(client.Fetch(u"http://127.0.0.1:99999/"));
  EXPECT_FALSE(client.Fetch(u"http://127.0.0.1/" + std::u16string(2100, u'a')));
  EXPECT_EQ(client.Status(), -1);
  EXPECT_EQ(client.LastReadResult(), ReadResult::kNotRead);
}

// Listening on port 0 takes a free port, and closing it leaves a port where the connection is
// refused. The timeout bounds the attempt, and a nonzero socket error must be recorded.
TEST(HttpClientTest, ConnectFailureIsFalse) {
  platform::TcpListener probe;
  ASSERT_TRUE(probe.Listen(0).ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(probe.Port()) + "/";
  probe.Close();  // nothing listens there now
  CHttpClient client;
  RequestOptions options;
  options.timeoutMs = 1000;
  EXPECT_FALSE(client.Fetch(W(url), &options));
  EXPECT_NE(client.LastSocketError(), 0);
}

}  // namespace
}  // namespace tunehaul
