// libFuzzer target for reading HTTP responses: any bytes, received in any split, end in the same
// outcome as when they arrive whole, without a crash; and the JSON reply readers take whatever
// body arrives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/web/account_service.h"
#include "client/web/http_response.h"
#include "client/web/search_service.h"

namespace {

using tunehaul::ReadResult;
using tunehaul::ResponseReader;

// __builtin_trap stops the process whatever NDEBUG is set to, so libFuzzer records the input as a
// crash.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Holds what two reads of the same bytes must agree on. For headers, only the count is kept.
struct Outcome {
  ResponseReader::Progress progress;
  ReadResult result;
  int status;
  std::string body;
  std::size_t headers;
};

// Feeds pieces until the reader stops asking for more, then calls Finish. It checks that the
// reader always ends done or failed, that done goes with kOk, and that the body stays within
// kMaxBodyBytes.
Outcome Read(std::string_view bytes, std::size_t piece) {
  ResponseReader reader;
  auto progress = ResponseReader::Progress::kNeedMore;
  for (std::size_t at = 0; at < bytes.size() && progress == ResponseReader::Progress::kNeedMore;
       at += piece) {
    progress = reader.Feed(bytes.substr(at, piece));
  }
  if (progress == ResponseReader::Progress::kNeedMore) progress = reader.Finish();
  Check(progress != ResponseReader::Progress::kNeedMore);
  Check((progress == ResponseReader::Progress::kDone) == (reader.result() == ReadResult::kOk));
  Check(reader.response().body.size() <= tunehaul::kMaxBodyBytes);
  return {progress, reader.result(), reader.response().status, reader.response().body,
          reader.response().headers.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a piece size from 1 to 64; for example, 70 % 64 + 1 = 7. The rest of the
  // input is the response.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A piece one byte longer than the input makes a single Feed call, or none for empty input,
  // which leaves only Finish.
  const Outcome whole = Read(bytes, bytes.size() + 1);
  const Outcome split = Read(bytes, piece);
  Check(whole.progress == split.progress);
  Check(whole.result == split.result);
  Check(whole.status == split.status);
  Check(whole.body == split.body);
  Check(whole.headers == split.headers);
  // The JSON readers only see bodies from successful reads.
  if (whole.result == ReadResult::kOk) {
    (void)tunehaul::ParseSearchReply(whole.body);
    (void)tunehaul::ParseUpdateNotice(whole.body);
    (void)tunehaul::ParseNoticeReply(whole.body);
  }
  return 0;
}
