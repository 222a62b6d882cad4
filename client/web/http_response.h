// Reading an HTTP/1.1 response: a state machine over the received bytes, with no I/O of its
// own, so the socket loop and the fuzzer drive the very same code.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunehaul {

// How reading the last response ended.
enum class ReadResult {
  kOk = 0,
  kStatusInvalid = 2,     // no status line could be parsed
  kHeadersInvalid = 3,    // a header line could not be parsed, or the head is too large
  kSocketReadFailed = 4,  // the response head could not be received
  kBodyFailed = 5,
  kChunkedBodyFailed = 6,
  kNotRead = 7,  // no response read yet
};

// Header names compare without regard to ASCII letter case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderTable = std::map<std::string, std::string, HeaderNameLess>;

// Names and values longer than this make a header line be ignored.
inline constexpr std::size_t kMaxHeaderPartBytes = 1023;
// A head (or a trailer) larger than this is refused.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A body larger than this is refused: the replies are small texts.
inline constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

struct HttpResponse {
  int status = -1;
  HeaderTable headers;                  // a repeated name holds its values joined by ","
  std::vector<std::string> setCookies;  // the value of every set-cookie line, in order
  std::string head;                     // the raw head of the final response
  std::string body;                     // decoded when the body was chunked
};

class ResponseReader {
 public:
  enum class Progress { kNeedMore, kDone, kFailed };
  enum class Phase { kHead, kKnownLength, kUntilClose, kChunked, kFinished };

  explicit ResponseReader(std::size_t maxBody = kMaxBodyBytes) : maxBody_(maxBody) {}

  // Takes the next received bytes and advances as far as they allow.
  Progress Feed(std::string_view bytes);
  // The stream has ended: the peer closed, a receive failed or timed out. A body of unknown
  // length is then complete; anything else is a failure of its phase.
  Progress Finish();

  Phase phase() const { return phase_; }
  ReadResult result() const { return result_; }
  // Bytes received so far in total (to tell a silent peer from one that broke off).
  std::size_t bytesSeen() const { return bytesSeen_; }
  // With a known length, the body bytes still expected.
  std::size_t remaining() const;
  const HttpResponse& response() const { return response_; }

 private:
  Progress Advance();
  Progress AdvanceHead();
  Progress AdvanceChunked();
  Progress Fail(ReadResult result);
  Progress Done();

  std::size_t maxBody_;
  Phase phase_ = Phase::kHead;
  ReadResult result_ = ReadResult::kNotRead;
  HttpResponse response_;
  std::string buffer_;  // bytes not yet consumed
  std::size_t pos_ = 0;
  std::size_t bytesSeen_ = 0;
  std::size_t contentLength_ = 0;
  enum class ChunkState { kSize, kData, kTrailer } chunkState_ = ChunkState::kSize;
  std::size_t chunkSize_ = 0;
  bool trailerNamed_ = false;
};

// Parses the header lines of a head or trailer (each ending in CR LF, without the closing empty
// line) into `table` and `setCookies`. False for a line that cannot be parsed.
bool ParseHeaderLines(std::string_view lines, HeaderTable& table,
                      std::vector<std::string>& setCookies);

// The status of a status line, or nullopt when it has none.
std::optional<int> ParseStatusLine(std::string_view line);

}  // namespace tunehaul
