#include "tools/songlib-server/reply_sender.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tools/songlib-server/song_bytes.h"

namespace songlib {
namespace {

constexpr std::size_t kFilePiece = 64 * 1024;

// Where the body comes from: fixed text, or a song file generated on demand.
struct BodySource {
  std::string text;
  std::uint64_t seed = 0;
  int songId = 0;  // 0 = text
  std::uint64_t size = 0;

  void Fill(std::uint64_t offset, char* out, std::size_t count) const {
    if (songId == 0) {
      std::copy_n(text.data() + offset, count, out);
    } else {
      FillSongBytes(seed, songId, offset, reinterpret_cast<unsigned char*>(out), count);
    }
  }
};

// Shared by the calls of one reply's content provider, which the library makes one after another
// on the connection's thread.
struct BodyState {
  BodySource source;
  std::size_t piece = kFilePiece;
  long long dropAfter = -1;
  int slowMs = 0;
  std::uint64_t sent = 0;
  std::vector<char> buffer;
};

// Writes the next piece of [offset, offset + length) to the sink. False ends the reply early,
// which closes the connection: the drop fault, a write that failed, or the server stopping.
bool WritePiece(BodyState& state, std::uint64_t offset, std::uint64_t length,
                httplib::DataSink& sink, const std::atomic<bool>& stopping) {
  std::uint64_t count = std::min<std::uint64_t>(length, state.piece);
  if (state.dropAfter >= 0) {
    const auto limit = static_cast<std::uint64_t>(state.dropAfter);
    if (state.sent >= limit) return false;
    count = std::min(count, limit - state.sent);
  }
  if (offset + count > state.source.size) return false;  // never past the end of the body
  if (state.slowMs > 0 && state.sent > 0) {
    PauseFor(state.slowMs, stopping);
    if (stopping) return false;
  }
  state.buffer.resize(static_cast<std::size_t>(count));
  state.source.Fill(offset, state.buffer.data(), state.buffer.size());
  if (!sink.write(state.buffer.data(), state.buffer.size())) return false;
  state.sent += count;
  return true;
}

// Checks the parsed ranges against the file size. Unsatisfiable ranges are removed and ends past
// the file are cut to it; false when a Range header was sent and no range is left.
bool FitRanges(httplib::Ranges& ranges, std::uint64_t size) {
  if (ranges.empty()) return true;
  // Several ranges get the whole file (allowed for any Range request): the library's
  // multipart replies misstate the total size when the body comes from a content provider.
  if (ranges.size() > 1) {
    ranges.clear();
    return true;
  }
  const auto last = static_cast<ssize_t>(size) - 1;
  httplib::Ranges fitted;
  for (auto [first, end] : ranges) {
    if (first < 0) {
      if (end <= 0) continue;  // a suffix of no bytes
      fitted.emplace_back(-1, end);
      continue;
    }
    if (first > last) continue;
    fitted.emplace_back(first, end < 0 || end > last ? last : end);
  }
  ranges = std::move(fitted);
  return !ranges.empty();
}

}  // namespace

void PauseFor(int ms, const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SendReply(httplib::Request& request, httplib::Response& response, Reply reply,
               const FaultRule* fault, std::uint64_t seed, const std::atomic<bool>& stopping) {
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);

  auto state = std::make_shared<BodyState>();
  if (reply.song != nullptr) {
    const std::uint64_t size = reply.song->fileSize;
    state->source = BodySource{"", seed, reply.song->id, size};
    response.set_header("Accept-Ranges", "bytes");
    const bool chunked = fault != nullptr && fault->chunked;
    if (chunked) request.ranges.clear();  // a chunked reply carries the whole file
    if (!FitRanges(request.ranges, size)) {
      request.ranges.clear();
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content("range not satisfiable\n", "text/plain");
      return;
    }
    // The status stays unset so the library answers 200, or 206 for the ranges it applies.
  } else {
    request.ranges.clear();  // dynamic replies ignore byte ranges
    response.status = reply.status;
    const bool plain =
        fault == nullptr || (!fault->chunked && fault->dropAfter < 0 && fault->slowMs == 0);
    if (plain) {
      response.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    state->source = BodySource{std::move(reply.body), 0, 0, 0};
    state->source.size = state->source.text.size();
  }

  if (fault != nullptr) {
    state->piece = static_cast<std::size_t>(fault->pieceSize);
    state->dropAfter = fault->dropAfter;
    state->slowMs = fault->slowMs;
  }
  if (fault != nullptr && fault->chunked) {
    response.set_chunked_content_provider(
        reply.contentType, [state, &stopping](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= state->source.size) {
            sink.done();
            return true;
          }
          return WritePiece(*state, offset, state->source.size - offset, sink, stopping);
        });
  } else {
    response.set_content_provider(
        static_cast<std::size_t>(state->source.size), reply.contentType,
        [state, &stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return WritePiece(*state, offset, length, sink, stopping);
        });
  }
}

}  // namespace songlib
