/*
 * Turns RPC messages into length-prefixed byte frames and back, and reassembles such frames from a
 * stream that arrives in pieces. EncodeFrame writes a placeholder header, lets EncodeBody append
 * the kind byte and the fields through a little-endian Writer, then patches in the payload length.
 * DecodePayload reads the kind byte and the fields back with a bounds-checked Reader, hands calls
 * and returns to DecodeCall and DecodeReturn, and rejects any bytes left over. FrameReader keeps
 * one buffer and a count of bytes already handed out; Append adds received bytes and Next cuts off
 * one whole payload at a time for DecodePayload.
 */
#include "platform/rpc_wire.h"

#include <cstring>
#include <limits>

namespace platform {
namespace {

// Little-endian writers.
class Writer {
 public:
  // Every writer appends to out_, so fields land in the order they are called, and the decoders
  // read them back in that same order.
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  // Sixteen bytes: the first three fields little-endian, then the eight data4 bytes as they stand,
  // which Reader::GuidValue mirrors.
  void GuidValue(const Guid& g) {
    U32(g.data1);
    U16(g.data2);
    U16(g.data3);
    for (std::uint8_t b : g.data4) U8(b);
  }
  // Writes only the content, never the type tag, which callers write themselves. Integers are cut
  // to their type's width, so a kLong of -1 goes out as FF FF FF FF. Returns false only for a text
  // too long to count or a type outside the switch.
  bool Value(const RpcValue& v) {
    switch (v.type) {
      case RpcType::kLong:
      case RpcType::kOleHandle:
      case RpcType::kUlong:
        U32(static_cast<std::uint32_t>(v.integer));
        return true;
      case RpcType::kLongLong:
        U64(static_cast<std::uint64_t>(v.integer));
        return true;
      case RpcType::kVariantBool:
        U16(static_cast<std::uint16_t>(v.integer));
        return true;
      case RpcType::kFloat: {
        std::uint32_t bits;
        std::memcpy(&bits, &v.real, sizeof bits);
        U32(bits);
        return true;
      }
      case RpcType::kBstr:
        if (!v.text) {
          U32(kRpcNullBstrLength);
          return true;
        }
        // A length of 0xFFFFFFFF would read back as the null marker, and anything longer does not
        // fit 32 bits, so encoding fails instead.
        if (v.text->size() >= kRpcNullBstrLength) return false;
        // The count of UTF-16 units, then each unit as two bytes: u"ab" becomes 02 00 00 00 61 00
        // 62 00.
        U32(static_cast<std::uint32_t>(v.text->size()));
        for (char16_t c : *v.text) U16(c);
        return true;
    }
    return false;
  }
  std::string& bytes() { return out_; }

 private:
  // Emits the low n bytes of v, lowest first: v = 0x0102 with n = 2 gives 02 01.
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Bounds-checked little-endian readers; every read fails once the payload is exhausted.
class Reader {
 public:
  // Keeps only a view, so the payload must outlive the reader; pos_ never passes in_.size(), which
  // keeps the size subtractions below from wrapping.
  explicit Reader(std::string_view in) : in_(in) {}

  // Assembles n bytes, lowest first, and advances only on success, so a failed read leaves the
  // position where it was.
  std::optional<std::uint64_t> Le(size_t n) {
    if (in_.size() - pos_ < n) return std::nullopt;
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    }
    pos_ += n;
    return v;
  }
  std::optional<std::uint8_t> U8() { return Narrow<std::uint8_t>(Le(1)); }
  std::optional<std::uint16_t> U16() { return Narrow<std::uint16_t>(Le(2)); }
  std::optional<std::uint32_t> U32() { return Narrow<std::uint32_t>(Le(4)); }
  std::optional<Guid> GuidValue() {
    Guid g;
    auto d1 = U32();
    auto d2 = U16();
    auto d3 = U16();
    if (!d1 || !d2 || !d3 || in_.size() - pos_ < 8) return std::nullopt;
    g.data1 = *d1;
    g.data2 = *d2;
    g.data3 = *d3;
    // The eight bytes are there (checked above).
    std::memcpy(g.data4.data(), in_.data() + pos_, g.data4.size());
    pos_ += g.data4.size();
    return g;
  }
  // Accepts the tag byte only when IsRpcType knows it, so an unknown type fails here rather than
  // in Value.
  std::optional<RpcType> Type() {
    auto tag = U8();
    if (!tag || !IsRpcType(*tag)) return std::nullopt;
    return static_cast<RpcType>(*tag);
  }
  // Reads the content for a type whose tag was already read, mirroring Writer::Value. Signed types
  // are restored from the unsigned bits: FF FF FF FF read as kLong gives -1.
  std::optional<RpcValue> Value(RpcType type) {
    switch (type) {
      case RpcType::kLong:
      case RpcType::kOleHandle: {
        auto v = U32();
        if (!v) return std::nullopt;
        // Zero(type) keeps the tag the value was read under, which keeps kLong and kOleHandle
        // apart although they share this branch.
        RpcValue r = RpcValue::Zero(type);
        r.integer = static_cast<std::int32_t>(*v);
        return r;
      }
      case RpcType::kUlong: {
        auto v = U32();
        if (!v) return std::nullopt;
        return RpcValue::Ulong(*v);
      }
      case RpcType::kLongLong: {
        auto v = Le(8);
        if (!v) return std::nullopt;
        return RpcValue::LongLong(static_cast<std::int64_t>(*v));
      }
      case RpcType::kVariantBool: {
        auto v = U16();
        if (!v) return std::nullopt;
        return RpcValue::VariantBool(static_cast<std::int16_t>(*v));
      }
      case RpcType::kFloat: {
        auto v = U32();
        if (!v) return std::nullopt;
        float f;
        const std::uint32_t bits = *v;
        std::memcpy(&f, &bits, sizeof f);
        return RpcValue::Float(f);
      }
      case RpcType::kBstr: {
        auto len = U32();
        if (!len) return std::nullopt;
        // The marker is tested before the size check, so a null BSTR needs no further bytes.
        if (*len == kRpcNullBstrLength) return RpcValue::NullBstr();
        // Check the claimed length against what is really there before allocating for it.
        if ((in_.size() - pos_) / 2 < *len) return std::nullopt;
        WString text(*len, u'\0');
        // Each read succeeds because the check above proved 2 * len bytes remain.
        for (auto& c : text) c = static_cast<char16_t>(*U16());
        return RpcValue::Bstr(std::move(text));
      }
    }
    return std::nullopt;
  }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  template <class T>
  static std::optional<T> Narrow(std::optional<std::uint64_t> v) {
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
  }
  std::string_view in_;
  size_t pos_ = 0;
};

// Every decoding failure carries RPC_E_INVALID_DATA and a prefix naming what was wrong.
Error Malformed(const char* what) {
  return Error{std::string("malformed RPC message: ") + what, RPC_E_INVALID_DATA};
}

// Appends the kind byte and then the fields of whichever alternative the message holds, in the
// order DecodePayload reads them. Returns false when a count exceeds 16 bits or a value cannot be
// written, leaving w partly filled.
bool EncodeBody(Writer& w, const RpcMessage& message) {
  return std::visit(
      [&w](const auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, RpcCreate>) {
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kCreate));
          w.U16(m.version);
          w.GuidValue(m.clsid);
          w.GuidValue(m.iid);
        } else if constexpr (std::is_same_v<T, RpcCall>) {
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kCall));
          w.U32(m.serial);
          w.GuidValue(m.iid);
          w.U32(static_cast<std::uint32_t>(m.dispId));
          // The count goes out as 16 bits, so 65536 or more parameters cannot be represented.
          if (m.args.size() > std::numeric_limits<std::uint16_t>::max()) return false;
          w.U16(static_cast<std::uint16_t>(m.args.size()));
          for (const RpcArg& a : m.args) {
            w.U8(static_cast<std::uint8_t>(a.direction));
            w.U8(static_cast<std::uint8_t>(a.value.type));
            // Direction and type are always written; content follows only when HasIn holds, so an
            // out-only parameter costs two bytes.
            if (HasIn(a.direction) && !w.Value(a.value)) return false;
          }
        } else if constexpr (std::is_same_v<T, RpcRelease>) {
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kRelease));
        } else if constexpr (std::is_same_v<T, RpcCreated>) {
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kCreated));
          w.U32(static_cast<std::uint32_t>(m.hr));
          w.U16(m.version);
        } else if constexpr (std::is_same_v<T, RpcReturn>) {
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kReturn));
          w.U32(m.serial);
          w.U32(static_cast<std::uint32_t>(m.hr));
          if (m.outs.size() > std::numeric_limits<std::uint16_t>::max()) return false;
          w.U16(static_cast<std::uint16_t>(m.outs.size()));
          for (const RpcReturnedValue& o : m.outs) {
            w.U8(static_cast<std::uint8_t>(o.value.type));
            w.U8(o.written ? 1 : 0);
            if (o.written && !w.Value(o.value)) return false;
          }
        } else {
          static_assert(std::is_same_v<T, RpcFault>);
          w.U8(static_cast<std::uint8_t>(RpcMessageKind::kFault));
          w.U32(static_cast<std::uint32_t>(m.hr));
          // The fault text is encoded as a non-null BSTR, so an empty text goes out as length 0.
          if (!w.Value(RpcValue::Bstr(m.text))) return false;
        }
        return true;
      },
      message);
}

// Reads the fields after the kind byte in the order EncodeBody wrote them; any failed read ends
// the whole decode.
Result<RpcMessage> DecodeCall(Reader& r) {
  RpcCall call;
  auto serial = r.U32();
  auto iid = r.GuidValue();
  auto dispId = r.U32();
  auto count = r.U16();
  if (!serial || !iid || !dispId || !count) return Malformed("truncated call");
  call.serial = *serial;
  call.iid = *iid;
  call.dispId = static_cast<std::int32_t>(*dispId);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto dir = r.U8();
    // Only 1 to 3 pass before the cast, so no other number becomes an RpcDirection.
    if (!dir || *dir < 1 || *dir > 3) return Malformed("bad parameter direction");
    auto type = r.Type();
    if (!type) return Malformed("bad parameter type");
    RpcArg arg;
    arg.direction = static_cast<RpcDirection>(*dir);
    if (HasIn(arg.direction)) {
      auto v = r.Value(*type);
      if (!v) return Malformed("truncated parameter");
      arg.value = std::move(*v);
    } else {
      // A parameter with no inbound content gets a zero of its declared type, so the callee still
      // sees the type.
      arg.value = RpcValue::Zero(*type);
    }
    call.args.push_back(std::move(arg));
  }
  return RpcMessage(std::move(call));
}

// Each entry is a type tag, a written flag of 0 or 1, then content only when the flag is 1.
Result<RpcMessage> DecodeReturn(Reader& r) {
  RpcReturn ret;
  auto serial = r.U32();
  auto hr = r.U32();
  auto count = r.U16();
  if (!serial || !hr || !count) return Malformed("truncated return");
  ret.serial = *serial;
  ret.hr = static_cast<HRESULT>(*hr);
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto type = r.Type();
    if (!type) return Malformed("bad out-parameter type");
    auto written = r.U8();
    if (!written || *written > 1) return Malformed("bad written flag");
    RpcReturnedValue out{RpcValue::Zero(*type), *written == 1};
    if (out.written) {
      auto v = r.Value(*type);
      if (!v) return Malformed("truncated out-parameter");
      out.value = std::move(*v);
    }
    ret.outs.push_back(std::move(out));
  }
  return RpcMessage(std::move(ret));
}

}  // namespace

Result<std::string> EncodeFrame(const RpcMessage& message) {
  Writer w;
  // For a kRelease message the payload is 1 byte, so these four bytes end up as 01 00 00 00.
  w.U32(0);  // the length, filled in below
  if (!EncodeBody(w, message)) {
    return Error{"RPC message cannot be encoded (too many parameters or text too long)",
                 E_INVALIDARG};
  }
  std::string& bytes = w.bytes();
  const size_t payload = bytes.size() - kRpcFrameHeaderBytes;
  // Checked after encoding, since only then is the size known.
  if (payload > kRpcMaxPayloadBytes) {
    return Error{"RPC message exceeds " + std::to_string(kRpcMaxPayloadBytes) + " bytes",
                 E_INVALIDARG};
  }
  for (size_t i = 0; i < kRpcFrameHeaderBytes; ++i) {
    bytes[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
  }
  return std::move(bytes);
}

Result<RpcMessage> DecodePayload(std::string_view payload) {
  Reader r(payload);
  auto kind = r.U8();
  if (!kind) return Malformed("empty payload");
  // Remains the result when the kind byte matches none of the cases below.
  Result<RpcMessage> message = Malformed("unknown message kind");
  switch (static_cast<RpcMessageKind>(*kind)) {
    case RpcMessageKind::kCreate: {
      auto version = r.U16();
      auto clsid = r.GuidValue();
      auto iid = r.GuidValue();
      if (!version || !clsid || !iid) return Malformed("truncated create");
      message = RpcMessage(RpcCreate{*version, *clsid, *iid});
      break;
    }
    case RpcMessageKind::kCall:
      message = DecodeCall(r);
      break;
    case RpcMessageKind::kRelease:
      message = RpcMessage(RpcRelease{});
      break;
    case RpcMessageKind::kCreated: {
      auto hr = r.U32();
      auto version = r.U16();
      if (!hr || !version) return Malformed("truncated created");
      message = RpcMessage(RpcCreated{static_cast<HRESULT>(*hr), *version});
      break;
    }
    case RpcMessageKind::kReturn:
      message = DecodeReturn(r);
      break;
    case RpcMessageKind::kFault: {
      auto hr = r.U32();
      if (!hr) return Malformed("truncated fault");
      auto text = r.Value(RpcType::kBstr);
      if (!text) return Malformed("truncated fault text");
      message = RpcMessage(RpcFault{static_cast<HRESULT>(*hr), text->AsText()});
      break;
    }
  }
  // An error from DecodeCall or DecodeReturn passes through as it stands, before the
  // trailing-bytes test.
  if (!message.ok()) return message;
  if (!r.AtEnd()) return Malformed("bytes after the message");
  return message;
}

// Keeps the call's order and skips parameters without HasOut, so entry i of a reply pairs with the
// i-th outbound parameter; value and written flag are both copied.
std::vector<RpcReturnedValue> OutEntries(const RpcArgs& args) {
  std::vector<RpcReturnedValue> outs;
  for (const RpcArg& a : args) {
    if (HasOut(a.direction)) outs.push_back({a.value, a.written});
  }
  return outs;
}

// What an emptied reader keeps of its buffer for the next frames.
constexpr std::size_t kKeptReaderCapacity = 64 * 1024;

// When everything was handed out the buffer is just cleared. A partly read buffer is shifted only
// when more than 64 KiB and over half of it was consumed, e.g. 100 KiB of 150 KiB, so unread bytes
// are not moved on every small append.
void FrameReader::Append(std::string_view bytes) {
  // Drop what was already handed out before growing, so the buffer holds at most one frame
  // plus what arrived behind it.
  if (consumed_ > 0 && consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 64 * 1024 && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

// Peeks without consuming; 64 bits so that a claimed length of 0xFFFFFFFF plus the 4 header bytes
// does not wrap.
std::optional<std::uint64_t> FrameReader::PendingFrameBytes() const {
  if (buffer_.size() - consumed_ < kRpcFrameHeaderBytes) return std::nullopt;
  std::uint32_t length = 0;
  for (size_t i = 0; i < kRpcFrameHeaderBytes; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[consumed_ + i]))
              << (8 * i);
  }
  return std::uint64_t{length} + kRpcFrameHeaderBytes;
}

// An incomplete header or payload gives an empty optional, not an error; the caller appends more
// and calls again.
Result<std::optional<std::string>> FrameReader::Next() {
  const size_t available = buffer_.size() - consumed_;
  if (available < kRpcFrameHeaderBytes) return std::optional<std::string>();
  std::uint32_t length = 0;
  for (size_t i = 0; i < kRpcFrameHeaderBytes; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[consumed_ + i]))
              << (8 * i);
  }
  // Checked as soon as the header is in, before any payload is awaited, so an oversized claim is
  // refused without buffering toward it.
  if (length > maxPayload_) {
    return Error{"RPC frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(maxPayload_),
                 RPC_E_INVALID_DATA};
  }
  // available is at least the header size here, so the subtraction cannot wrap.
  if (available - kRpcFrameHeaderBytes < length) return std::optional<std::string>();
  std::string payload = buffer_.substr(consumed_ + kRpcFrameHeaderBytes, length);
  // The frame's bytes stay in buffer_ until the reset below or a later Append drops them.
  consumed_ += kRpcFrameHeaderBytes + length;
  if (consumed_ == buffer_.size()) {
    // A large frame's room is given back, not kept for the life of the connection.
    if (buffer_.capacity() > kKeptReaderCapacity) {
      // Swapping with an empty string releases the allocation, which clear would keep.
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    consumed_ = 0;
  }
  return std::optional<std::string>(std::move(payload));
}

}  // namespace platform
