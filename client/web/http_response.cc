/*
 * Parses an HTTP/1.1 response as its bytes arrive. ResponseReader::Feed appends bytes to buffer_,
 * and Advance moves through the phases: first the head (skipping 100 interim responses), then a
 * body read by Content-Length, by chunks, or until the stream ends. Finish is called when the
 * stream ends and decides whether what arrived is complete. pos_ marks the first unconsumed byte.
 * Done or Fail move the reader to kFinished, after which every further Feed or Finish call repeats
 * the same outcome. The free functions parse the status line and header lines.
 */
#include "client/web/http_response.h"

#include <algorithm>

#include "platform/text.h"

namespace tunehaul {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// At most 15 hex digits, whose largest value is below 2^60, so the size built from them fits a
// 64-bit size_t.
constexpr std::size_t kMaxChunkSizeDigits = 15;

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

const std::string* FindHeader(const HeaderTable& table, const char* name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// Compares names by their lowercased ASCII letters, so names that differ only in case are
// equivalent.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// Example: "HTTP/1.1 404 Not Found" skips "HTTP/1.1" and the blank, then parses 404. No digits at
// that point gives nullopt.
std::optional<int> ParseStatusLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && !IsBlank(line[i])) ++i;  // the protocol version
  while (i < line.size() && IsBlank(line[i])) ++i;
  // The code's digits (at most nine), whatever follows them.
  return platform::ParseDecimal<int>(line.substr(i), {.maxDigits = 9, .prefix = true});
}

bool ParseHeaderLines(std::string_view lines, HeaderTable& table,
                      std::vector<std::string>& setCookies) {
  // Join continuation lines (starting with a blank or tab) to the line before them.
  std::vector<std::string> logical;
  while (!lines.empty()) {
    std::size_t end = lines.find(kCrLf);
    std::string_view line = lines.substr(0, end);
    // A final line with no CR LF is taken whole.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    if (!line.empty() && IsBlank(line.front())) {
      // A continuation line with nothing before it to join makes the whole head invalid.
      if (logical.empty()) return false;
      logical.back() += ' ';
      logical.back() += platform::Trim(line);
      continue;
    }
    logical.emplace_back(line);
  }
  for (const std::string& line : logical) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string_view name = platform::Trim(std::string_view(line).substr(0, colon));
    const std::string_view value = platform::Trim(std::string_view(line).substr(colon + 1));
    if (name.empty()) return false;
    // An oversized name or value is dropped without failing the head.
    if (name.size() > kMaxHeaderPartBytes || value.size() > kMaxHeaderPartBytes) continue;
    // A repeated name has its values joined by commas: "Via: a" and "Via: b" give "a,b".
    // Set-cookie values are also listed one by one below.
    auto [it, inserted] = table.try_emplace(std::string(name), value);
    if (!inserted) {
      it->second += ',';
      it->second += value;
    }
    if (EqualsNoCase(name, "set-cookie")) setCookies.emplace_back(value);
  }
  return true;
}

// Example: with Content-Length 1000 and 300 bytes buffered after pos_, 700 remain.
std::size_t ResponseReader::remaining() const {
  if (phase_ != Phase::kKnownLength) return 0;
  const std::size_t have = buffer_.size() - pos_;
  return have >= contentLength_ ? 0 : contentLength_ - have;
}

ResponseReader::Progress ResponseReader::Feed(std::string_view bytes) {
  // Once finished, the bytes are neither stored nor counted; the earlier outcome is repeated.
  if (phase_ == Phase::kFinished) {
    return result_ == ReadResult::kOk ? Progress::kDone : Progress::kFailed;
  }
  // Counted before parsing, so any byte received at all clears the silent-peer case in the client.
  bytesSeen_ += bytes.size();
  buffer_.append(bytes);
  return Advance();
}

ResponseReader::Progress ResponseReader::Finish() {
  switch (phase_) {
    case Phase::kFinished:
      return result_ == ReadResult::kOk ? Progress::kDone : Progress::kFailed;
    case Phase::kHead:
      // The stream ended before a complete head arrived.
      return Fail(ReadResult::kSocketReadFailed);
    case Phase::kKnownLength:
      return Fail(ReadResult::kBodyFailed);
    case Phase::kUntilClose:
      // A body read until close is whatever arrived after the head.
      response_.body = buffer_.substr(pos_);
      return Done();
    case Phase::kChunked:
      // A zero chunk whose final empty line never came still ends the body, unless trailer
      // lines were announced.
      if (chunkState_ == ChunkState::kTrailer && !trailerNamed_) return Done();
      return Fail(ReadResult::kChunkedBodyFailed);
  }
  return Fail(ReadResult::kSocketReadFailed);
}

ResponseReader::Progress ResponseReader::Fail(ReadResult result) {
  phase_ = Phase::kFinished;
  result_ = result;
  // The buffer is cleared, so bytes past the end of the response are dropped.
  buffer_.clear();
  pos_ = 0;
  return Progress::kFailed;
}

ResponseReader::Progress ResponseReader::Done() {
  phase_ = Phase::kFinished;
  result_ = ReadResult::kOk;
  buffer_.clear();
  pos_ = 0;
  return Progress::kDone;
}

ResponseReader::Progress ResponseReader::Advance() {
  while (true) {
    switch (phase_) {
      case Phase::kHead: {
        const Progress p = AdvanceHead();
        if (p != Progress::kDone) return p;
        if (phase_ == Phase::kFinished) return Progress::kDone;
        // After the head, Advance loops again so that body bytes already in the buffer are handled
        // in the same call.
        continue;  // the body phase may already be complete
      }
      case Phase::kKnownLength:
        if (buffer_.size() - pos_ < contentLength_) return Progress::kNeedMore;
        response_.body = buffer_.substr(pos_, contentLength_);
        return Done();
      case Phase::kUntilClose:
        // A body read until close is bounded only by maxBody_, and it fails once it grows past
        // that.
        if (buffer_.size() - pos_ > maxBody_) return Fail(ReadResult::kBodyFailed);
        return Progress::kNeedMore;
      case Phase::kChunked:
        return AdvanceChunked();
      case Phase::kFinished:
        return result_ == ReadResult::kOk ? Progress::kDone : Progress::kFailed;
    }
  }
}

// Returns kDone once a final head is parsed and the body phase chosen, kNeedMore while the head
// is incomplete.
ResponseReader::Progress ResponseReader::AdvanceHead() {
  while (true) {
    // Empty lines before a status line are skipped (the end of an earlier chunked body).
    while (buffer_.compare(pos_, 2, kCrLf) == 0) pos_ += 2;
    const std::size_t end = buffer_.find("\r\n\r\n", pos_);
    if (end == std::string::npos) {
      // A head that grows past the limit fails before its end is even seen.
      if (buffer_.size() - pos_ > kMaxHeadBytes) return Fail(ReadResult::kHeadersInvalid);
      return Progress::kNeedMore;
    }
    const std::string_view head = std::string_view(buffer_).substr(pos_, end + 4 - pos_);
    if (head.size() > kMaxHeadBytes) return Fail(ReadResult::kHeadersInvalid);
    const std::size_t lineEnd = head.find(kCrLf);
    const auto status = ParseStatusLine(head.substr(0, lineEnd));
    if (!status) return Fail(ReadResult::kStatusInvalid);
    HttpResponse parsed;
    parsed.status = *status;
    // Lines between the status line and the closing empty line, each with its CR LF.
    const std::string_view lines = head.substr(lineEnd + 2, head.size() - lineEnd - 4);
    if (!ParseHeaderLines(lines, parsed.headers, parsed.setCookies)) {
      return Fail(ReadResult::kHeadersInvalid);
    }
    parsed.head = std::string(head);
    pos_ = end + 4;
    // Cookies of an interim response count too.
    response_.setCookies.insert(response_.setCookies.end(), parsed.setCookies.begin(),
                                parsed.setCookies.end());
    if (parsed.status == 100) continue;  // an interim response: the real one follows
    // Cookies gathered from interim responses move into the final response.
    parsed.setCookies = std::move(response_.setCookies);
    response_ = std::move(parsed);
    break;
  }
  const HeaderTable& headers = response_.headers;
  // Chunked transfer is checked first and takes precedence over any Content-Length.
  if (const std::string* te = FindHeader(headers, "Transfer-Encoding");
      te != nullptr && EqualsNoCase(platform::Trim(*te), "chunked")) {
    phase_ = Phase::kChunked;
    chunkState_ = ChunkState::kSize;
    // Only an announced Trailer header makes the reader wait for trailer lines after the zero
    // chunk.
    trailerNamed_ = FindHeader(headers, "Trailer") != nullptr;
    return Progress::kDone;
  }
  if (const std::string* cl = FindHeader(headers, "Content-Length")) {
    const std::optional<std::size_t> length =
        platform::ParseDecimal<std::size_t>(platform::Trim(*cl), {.maxDigits = 18});
    if (!length) return Fail(ReadResult::kHeadersInvalid);
    // A declared length above maxBody_ fails before any body byte is read.
    if (*length > maxBody_) return Fail(ReadResult::kBodyFailed);
    contentLength_ = *length;
    phase_ = Phase::kKnownLength;
    return Progress::kDone;
  }
  // With neither a chunked encoding nor a length, a 204 or 304 ends here. Any other status reads
  // its body until the stream closes.
  if (response_.status == 204 || response_.status == 304) {  // never carry a body
    Done();
    return Progress::kDone;
  }
  phase_ = Phase::kUntilClose;
  return Progress::kDone;
}

ResponseReader::Progress ResponseReader::AdvanceChunked() {
  while (true) {
    const std::string_view rest = std::string_view(buffer_).substr(pos_);
    switch (chunkState_) {
      case ChunkState::kSize: {
        const std::size_t end = rest.find(kCrLf);
        if (end == std::string_view::npos) {
          // Room for 15 digits plus the CR of a CR LF still to come; a longer size line without
          // one fails early.
          if (rest.size() > kMaxChunkSizeDigits + 1) return Fail(ReadResult::kChunkedBodyFailed);
          return Progress::kNeedMore;
        }
        const std::string_view digits = rest.substr(0, end);
        // Only bare hex digits are accepted on the size line. Anything else there, such as ';',
        // fails the body.
        if (digits.empty() || digits.size() > kMaxChunkSizeDigits) {
          return Fail(ReadResult::kChunkedBodyFailed);
        }
        std::size_t size = 0;
        for (char c : digits) {
          const int v = platform::HexDigitValue(c);
          if (v < 0) return Fail(ReadResult::kChunkedBodyFailed);
          // Example: the digits "1a" give 26.
          size = size * 16 + static_cast<std::size_t>(v);
        }
        pos_ += end + 2;
        if (size == 0) {
          chunkState_ = ChunkState::kTrailer;
          break;
        }
        // Written as a subtraction so the comparison cannot overflow. It keeps the body plus this
        // chunk within maxBody_.
        if (size > maxBody_ - response_.body.size()) return Fail(ReadResult::kChunkedBodyFailed);
        chunkSize_ = size;
        chunkState_ = ChunkState::kData;
        break;
      }
      case ChunkState::kData: {
        // Waits for the whole chunk plus its closing CR LF, which must follow the data exactly.
        if (rest.size() < chunkSize_ + 2) return Progress::kNeedMore;
        if (rest.substr(chunkSize_, 2) != kCrLf) return Fail(ReadResult::kChunkedBodyFailed);
        response_.body.append(rest.substr(0, chunkSize_));
        pos_ += chunkSize_ + 2;
        // Drop consumed bytes now and then so the buffer does not hold the body twice.
        if (pos_ > 64 * 1024) {
          buffer_.erase(0, pos_);
          pos_ = 0;
        }
        chunkState_ = ChunkState::kSize;
        break;
      }
      case ChunkState::kTrailer: {
        if (!trailerNamed_) {
          // The body ends at the zero chunk; its closing empty line is taken when it is here.
          if (rest.substr(0, 2) == kCrLf) pos_ += 2;
          return Done();
        }
        const std::size_t end = rest.find("\r\n\r\n");
        // An empty line right after the zero chunk means no trailer lines came.
        if (rest.substr(0, 2) == kCrLf) {
          pos_ += 2;
          return Done();
        }
        if (end == std::string_view::npos) {
          if (rest.size() > kMaxHeadBytes) return Fail(ReadResult::kChunkedBodyFailed);
          return Progress::kNeedMore;
        }
        std::vector<std::string> cookies;
        // Trailer lines are merged into the response headers. The extra two bytes keep the CR LF
        // of the last trailer line.
        if (!ParseHeaderLines(rest.substr(0, end + 2), response_.headers, cookies)) {
          return Fail(ReadResult::kChunkedBodyFailed);
        }
        response_.setCookies.insert(response_.setCookies.end(), cookies.begin(), cookies.end());
        pos_ += end + 4;
        return Done();
      }
    }
  }
}

}  // namespace tunehaul
