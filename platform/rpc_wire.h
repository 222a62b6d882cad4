// The local RPC's wire format: length-prefixed frames, each holding one message, and the
// encoding of every message and value. docs/rpc-protocol.md is the reference for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "platform/rpc_types.h"

namespace platform {

inline constexpr std::uint16_t kRpcProtocolVersion = 1;
// A frame is a 4-byte little-endian payload length, then the payload.
inline constexpr std::size_t kRpcFrameHeaderBytes = 4;
// The largest payload either side accepts; a longer frame is a protocol error.
inline constexpr std::uint32_t kRpcMaxPayloadBytes = 16u * 1024 * 1024;
// The length that marks the null BSTR in place of a character count.
inline constexpr std::uint32_t kRpcNullBstrLength = 0xFFFFFFFFu;

enum class RpcMessageKind : std::uint8_t {
  kCreate = 0x01,   // client: create an object of a class for an interface
  kCall = 0x02,     // client: call a method of the object
  kRelease = 0x03,  // client: release the object (the connection then closes)
  kCreated = 0x81,  // server: the result of kCreate
  kReturn = 0x82,   // server: the result of kCall
  kFault = 0xFF,    // server: the connection is refused or broken; it closes after this
};

struct RpcCreate {
  std::uint16_t version = kRpcProtocolVersion;
  Guid clsid;
  Guid iid;
};

// The parameters travel in order; an out-parameter carries only its type.
struct RpcCall {
  std::uint32_t serial = 0;  // chosen by the client, echoed in the reply
  Guid iid;
  std::int32_t dispId = 0;
  RpcArgs args;
};

struct RpcRelease {};

struct RpcCreated {
  HRESULT hr = S_OK;
  std::uint16_t version = kRpcProtocolVersion;
};

// One entry per out- and in/out-parameter of the call, in the call's order.
struct RpcReturnedValue {
  RpcValue value;  // its type always; its content only when written
  bool written = false;
};

struct RpcReturn {
  std::uint32_t serial = 0;
  HRESULT hr = S_OK;
  std::vector<RpcReturnedValue> outs;
};

struct RpcFault {
  HRESULT hr = E_FAIL;
  WString text;
};

using RpcMessage = std::variant<RpcCreate, RpcCall, RpcRelease, RpcCreated, RpcReturn, RpcFault>;

// The whole frame (header and payload) of one message. An error when the payload would exceed
// kRpcMaxPayloadBytes or a value does not fit its encoding.
Result<std::string> EncodeFrame(const RpcMessage& message);

// Decodes one payload (without its header). Every malformed payload is an error: an unknown kind
// or type tag, a truncated field, a length beyond the payload, bytes left over.
Result<RpcMessage> DecodePayload(std::string_view payload);

// The out-entries of a reply for the parameters of a call, as a server sends them back.
std::vector<RpcReturnedValue> OutEntries(const RpcArgs& args);

// Reassembles frames from a byte stream that arrives in pieces. It never allocates for a length
// a header merely claims: a header over the limit is refused at once, and the buffer grows only
// with bytes that really arrived.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t maxPayloadBytes = kRpcMaxPayloadBytes)
      : maxPayload_(maxPayloadBytes) {}

  void Append(std::string_view bytes);
  // The next complete payload; nullopt when more bytes are needed; an error when the stream
  // announces a frame over the limit (the stream cannot be read further).
  Result<std::optional<std::string>> Next();
  // True when part of a frame has arrived.
  bool MidFrame() const { return buffer_.size() > consumed_; }
  std::size_t Buffered() const { return buffer_.size() - consumed_; }
  // The whole size (header and payload) of the frame whose header has arrived; nullopt while
  // the header is incomplete. May exceed the limit, which Next then reports.
  std::optional<std::uint64_t> PendingFrameBytes() const;
  // Makes room for `bytes` more without growing step by step.
  void Reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

 private:
  std::uint32_t maxPayload_;
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ already returned
};

}  // namespace platform
