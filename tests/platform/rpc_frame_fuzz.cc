// Fuzzes what a server and a client read from a peer: the byte stream cut into frames, and each
// payload decoded; a decoded message must encode again and decode to the same kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rpc_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  if (size == 0) return 0;
  // The first byte decides how the rest, the stream, is cut into pieces, as reads may cut it.
  const size_t step = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader(64 * 1024);
  for (size_t pos = 0; pos < input.size(); pos += step) {
    reader.Append(input.substr(pos, step));
    while (true) {
      auto next = reader.Next();
      if (!next.ok()) return 0;  // the connection would be closed
      if (!*next) break;
      auto message = DecodePayload(**next);
      if (!message.ok()) continue;
      auto again = EncodeFrame(*message);
      if (!again.ok()) __builtin_trap();
      auto redecoded = DecodePayload(std::string_view(*again).substr(kRpcFrameHeaderBytes));
      if (!redecoded.ok() || redecoded->index() != message->index()) __builtin_trap();
    }
  }
  // The payload decoder alone, on the raw input.
  (void)DecodePayload(input);
  return 0;
}
