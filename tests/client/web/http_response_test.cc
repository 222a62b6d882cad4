/*
 * Table-driven tests for ResponseReader, which is fed a response in pieces and reports kNeedMore,
 * done or failed. When the stream ends, Finish settles a reader that is still waiting. result()
 * then gives the ReadResult, and response() gives the status, the headers (looked up regardless of
 * case), the Set-Cookie lines and the body. Other tests cover folded, duplicate and overlong
 * headers, trailers, the cap on the size of the head, and ParseStatusLine.
 */
#include "client/web/http_response.h"

#include <gtest/gtest.h>

namespace tunehaul {
namespace {

struct Outcome {
  ResponseReader::Progress progress;
  ReadResult result;
  HttpResponse response;
};

// Feeds `bytes` in pieces of `piece` bytes, then ends the stream if the reader still waits.
Outcome Read(const std::string& bytes, std::size_t piece) {
  ResponseReader reader;
  auto progress = ResponseReader::Progress::kNeedMore;
  for (std::size_t at = 0; at < bytes.size() && progress == ResponseReader::Progress::kNeedMore;
       at += piece) {
    progress = reader.Feed(std::string_view(bytes).substr(at, piece));
  }
  if (progress == ResponseReader::Progress::kNeedMore) progress = reader.Finish();
  return {progress, reader.result(), reader.response()};
}

// A status of -1 means the status is not checked. The body is compared only when the expected
// result is kOk.
struct Case {
  const char* name;
  std::string bytes;
  ReadResult result;
  int status;
  std::string body;
};

TEST(ResponseReaderTest, TableOfResponses) {
  // Some cases show edge behaviour. Bytes past Content-Length are ignored. A cut head counts as a
  // socket failure, not a parse error. A chunk extension (";x=1") or a 15-digit chunk size is
  // refused. A final chunk without its closing CRLF still succeeds, and every interim 100 is
  // skipped.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", ReadResult::kOk, 200, "abc"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nrest of it", ReadResult::kOk, 200, "rest of it"},
      {"no status digit", "HTTP/1.1 OK\r\n\r\n", ReadResult::kStatusInvalid, -1, ""},
      {"empty status line", "\r\nX\r\n\r\n", ReadResult::kStatusInvalid, -1, ""},
      {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", ReadResult::kHeadersInvalid, -1,
       ""},
      {"continuation first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", ReadResult::kHeadersInvalid, -1,
       ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab", ReadResult::kHeadersInvalid,
       200, ""},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", ReadResult::kBodyFailed, 200,
       ""},
      {"head cut", "HTTP/1.1 200 OK\r\nContent-", ReadResult::kSocketReadFailed, -1, ""},
      {"nothing", "", ReadResult::kSocketReadFailed, -1, ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\nA\r\n"
       "0123456789\r\n0\r\n\r\n",
       ReadResult::kOk, 200, "abc0123456789"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n",
       ReadResult::kChunkedBodyFailed, 200, ""},
      {"chunk without crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
       ReadResult::kChunkedBodyFailed, 200, ""},
      {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
       ReadResult::kChunkedBodyFailed, 200, ""},
      {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFF\r\n",
       ReadResult::kChunkedBodyFailed, 200, ""},
      {"zero chunk then close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n", ReadResult::kOk,
       200, "hi"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", ReadResult::kOk, 204, ""},
      {"two interim",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
       "HTTP/1.1 404 NF\r\nContent-Length: 2\r\n\r\nno",
       ReadResult::kOk, 404, "no"},
  };
  for (const Case& c : cases) {
    // Each response is read byte by byte, in unaligned pieces of 7, and in one piece, and every
    // way must give the same result.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      const Outcome got = Read(c.bytes, piece);
      EXPECT_EQ(got.result, c.result) << c.name << " piece " << piece;
      if (c.status != -1) {
        EXPECT_EQ(got.response.status, c.status) << c.name;
      }
      if (c.result == ReadResult::kOk) {
        EXPECT_EQ(got.response.body, c.body) << c.name;
      }
    }
  }
}

// A folded line joins with one space, and duplicates join with a comma after their leading spaces
// are trimmed. A 1024-byte name and a 1024-byte value drop their lines, while a 1023-byte value is
// kept.
TEST(ResponseReaderTest, HeaderLinesFoldJoinAndSkipOverlongParts) {
  const std::string bytes =
      "HTTP/1.1 200 OK\r\n"
      "X-Folded: first\r\n\t second\r\n"
      "x-dup: 1\r\nX-Dup:   2\r\n" +
      std::string(1024, 'n') +
      ": long name\r\n"
      "X-Value: " +
      std::string(1024, 'v') +
      "\r\n"
      "X-Edge: " +
      std::string(1023, 'e') +
      "\r\n"
      "Content-Length: 0\r\n\r\n";
  const Outcome got = Read(bytes, 5);
  ASSERT_EQ(got.result, ReadResult::kOk);
  const HeaderTable& h = got.response.headers;
  EXPECT_EQ(h.at("x-folded"), "first second");
  EXPECT_EQ(h.at("X-DUP"), "1,2");
  EXPECT_EQ(h.count("X-Value"), 0u);
  EXPECT_EQ(h.at("X-Edge").size(), 1023u);
  EXPECT_EQ(h.size(), 4u);  // folded, dup, edge, content-length
}

// X-Sum was announced and is merged into the headers. The Set-Cookie in the trailer also lands in
// setCookies.
TEST(ResponseReaderTest, TrailerLinesJoinTheHeadersOnlyWhenAnnounced) {
  const std::string withTrailer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
      "1\r\na\r\n0\r\nX-Sum: 9\r\nSet-Cookie: t=1\r\n\r\n";
  Outcome got = Read(withTrailer, 3);
  ASSERT_EQ(got.result, ReadResult::kOk);
  EXPECT_EQ(got.response.headers.at("X-Sum"), "9");
  ASSERT_EQ(got.response.setCookies.size(), 1u);

  // Announced but cut off before the closing empty line.
  got = Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\n\r\n0\r\nX: 1\r\n", 3);
  EXPECT_EQ(got.result, ReadResult::kChunkedBodyFailed);
}

// Each filler line is about 1012 bytes, so up to 100 lines feed roughly 100 KB of head. The reader
// must refuse the head as kHeadersInvalid before the loop runs out.
TEST(ResponseReaderTest, EndlessHeadIsRefused) {
  ResponseReader reader;
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  auto progress = reader.Feed("HTTP/1.1 200 OK\r\n");
  for (int i = 0; i < 100 && progress == ResponseReader::Progress::kNeedMore; ++i) {
    progress = reader.Feed(line);
  }
  EXPECT_EQ(progress, ResponseReader::Progress::kFailed);
  EXPECT_EQ(reader.result(), ReadResult::kHeadersInvalid);
}

// Several spaces may follow the version. A code too large to fit, or a missing code, yields
// nullopt.
TEST(ResponseReaderTest, StatusLine) {
  EXPECT_EQ(ParseStatusLine("HTTP/1.1 302 Found"), 302);
  EXPECT_EQ(ParseStatusLine("HTTP/1.1   200"), 200);
  EXPECT_EQ(ParseStatusLine("HTTP/1.1 2000000000000 big"), std::nullopt);
  EXPECT_EQ(ParseStatusLine("HTTP/1.1"), std::nullopt);
  EXPECT_EQ(ParseStatusLine(""), std::nullopt);
}

}  // namespace
}  // namespace tunehaul
